# The real kernels and their tables, part of the fft library.
target_sources(fft PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/real_init.cpp
  ${CMAKE_CURRENT_LIST_DIR}/real_lanes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/real_packed.cpp
  ${CMAKE_CURRENT_LIST_DIR}/real_unpacked.cpp)
