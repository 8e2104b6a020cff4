# Helpers that give every deliverable the install-base layout:
#   <CT_BASE>/bin/x86_64   programs (the companions too)
#   <CT_BASE>/lib/x86_64   shared libraries
#   <CT_BASE>/config, <CT_BASE>/help
# The build's stage (build/stage) and `cmake --install` share this layout;
# run paths are relative ($ORIGIN) so both work, and so does a copy.

set(CT_STAGE_DIR ${CMAKE_BINARY_DIR}/stage CACHE INTERNAL "")
set(CT_BIN_SUBDIR bin/x86_64)
set(CT_LIB_SUBDIR lib/x86_64)
file(MAKE_DIRECTORY ${CT_STAGE_DIR}/${CT_BIN_SUBDIR} ${CT_STAGE_DIR}/${CT_LIB_SUBDIR}
     ${CT_STAGE_DIR}/config ${CT_STAGE_DIR}/help)

# ct_shared_library(<target> <sources>...) — a deliverable libXXX.so.
function(ct_shared_library name)
  add_library(${name} SHARED ${ARGN})
  set_target_properties(${name} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CT_STAGE_DIR}/${CT_LIB_SUBDIR}
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${name} LIBRARY DESTINATION ${CT_LIB_SUBDIR})
endfunction()

# ct_program(<target> <sources>...) — a deliverable program (or companion).
function(ct_program name)
  add_executable(${name} ${ARGN})
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CT_STAGE_DIR}/${CT_BIN_SUBDIR}
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "$ORIGIN/../../${CT_LIB_SUBDIR}")
  install(TARGETS ${name} RUNTIME DESTINATION ${CT_BIN_SUBDIR})
endfunction()

# ct_config_file(<file> [<subfolder>]) — a file staged and installed under
# config/ (or config/<subfolder>/).
function(ct_config_file src)
  set(dest config)
  if(ARGC GREATER 1)
    set(dest config/${ARGV1})
  endif()
  get_filename_component(fname ${src} NAME)
  configure_file(${src} ${CT_STAGE_DIR}/${dest}/${fname} COPYONLY)
  install(FILES ${src} DESTINATION ${dest})
endfunction()

# ct_gtest(<target> [LONG] SOURCES <...> LIBS <...> [PROCESSORS <n>]
#          [RESOURCE_LOCK <name>...]) — a GoogleTest executable registered
# with CTest. Tests see CT_STAGE (the staged install base) in their
# environment. PROCESSORS tells ctest how many processors each test keeps
# busy, so `ctest -j` does not overcommit the machine; RESOURCE_LOCK names
# what its tests cannot share. LONG marks tests of tens of seconds (a program
# session, mostly waiting on its windows): ctest starts them before the short
# ones, so that none is left to run alone at the end.
function(ct_gtest name)
  cmake_parse_arguments(T "LONG" "PROCESSORS" "SOURCES;LIBS;RESOURCE_LOCK" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} ct_test_support GTest::gtest_main GTest::gmock)
  set(props ENVIRONMENT "CT_STAGE=${CT_STAGE_DIR}")
  if(T_PROCESSORS)
    list(APPEND props PROCESSORS ${T_PROCESSORS})
  endif()
  if(T_LONG)
    list(APPEND props COST 30)
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  gtest_discover_tests(${name} PROPERTIES ${props} DISCOVERY_TIMEOUT 60)
endfunction()

# ct_add_subdirectories() — adds every direct subfolder that holds a
# CMakeLists.txt, in name order, so areas grow without editing their parent.
function(ct_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# ct_processing_program(<target> <sources>...) — a processing-function
# program: libprocdlg holds its main and calls the program's IPAppSpecifics
# (exported for it); the program links the suite libraries libprocdlg uses.
function(ct_processing_program name)
  ct_program(${name} ${ARGN})
  find_package(X11 REQUIRED)
  find_library(MOTIF_LIBRARY Xm REQUIRED)
  # Motif's vendor shell must come before Xt's in the search order.
  target_link_libraries(${name} PRIVATE procdlg imwin formkit CTRunUtils talvanutils
    vaultexaccess "-Wl,--push-state,--no-as-needed" ${MOTIF_LIBRARY} "-Wl,--pop-state"
    X11::Xt)
  target_link_options(${name} PRIVATE -Wl,--export-dynamic-symbol=IPAppSpecifics)
endfunction()
