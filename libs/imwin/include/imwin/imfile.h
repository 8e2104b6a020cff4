#pragma once
// Image files and image streams (IM family).

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif
