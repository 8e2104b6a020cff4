#pragma once
// The text of a list block into items: one line per item, "name^detail^time"
// with the time in seconds since 1970.

#include "vaultex/vaultex_access.h"

namespace vaultex {

// count + 1 items (the last all NULL) of malloc'ed texts; NULL when memory is
// short. Without any line feed: count 0 and one all-NULL item.
VAULTEX_AccessItem* parse_item_list(const char* text, int* count);
void free_item_list(VAULTEX_AccessItem* items);

}  // namespace vaultex
