# Tests of the real kernels.
ct_gtest(fft_real_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/real_tables_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/real_worked_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/real_layout_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/real_accuracy_test.cpp
  LIBS fft fft_test_reference PkgConfig::FFTW3)
