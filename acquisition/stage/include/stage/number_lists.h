#pragma once
// The number lists of macro conditionals and point lists ("1-3,7",
// "all", "every 3", "2 then every 4"). X thread only.

#ifdef __cplusplus
extern "C" {
#endif

// Most points a point-visit specification may name.
#define MACRO_MAX_VISIT_POINTS 4000

// Expands a list specification into `table` (at most `max` values); *count
// receives their number. With `use_stage_points`, "all" gives the marked
// point numbers and "every" runs over the number of marked points; the list
// ends before a number outside the range of int. 0, or non-zero on a syntax
// error.
int iExpandListSpec(const char* spec, int max, int* table, int* count, int use_stage_points);
// Expands a point-visit specification (at most MACRO_MAX_VISIT_POINTS stage
// points) into `visit_table`; `file_table` gets 1..n and both counts n. 0,
// or -1.
int iExpandPointVisitSpec(const char* spec, int* file_table, int* visit_table, int* file_count,
                          int* point_count);
// 1 when `t` is among the time points that `range` names (over the
// program's number of time points), else 0.
int iTimeConditionalIsTrue(const char* range, int t);

#ifdef __cplusplus
}
#endif
