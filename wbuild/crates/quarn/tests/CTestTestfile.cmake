# CMake generated Testfile for 
# Source directory: /work/wt-wbase/crates/quarn/tests
# Build directory: /work/wt-wbase/wbuild/crates/quarn/tests
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt-wbase/wbuild/crates/quarn/tests/quarn_tests[1]_include.cmake")
include("/work/wt-wbase/wbuild/crates/quarn/tests/quarn_e2e_tests[1]_include.cmake")
add_test([=[no_exit_outside_main]=] "sh" "-c" "! grep -rnE '(^|[^_a-z.])(std::)?(_)?[Ee]xit\\(|quick_exit|abort\\(' base platform json crypto crates --include=*.cpp --include=*.hpp | grep -v 'crates/quarn/src/main.cpp'")
set_tests_properties([=[no_exit_outside_main]=] PROPERTIES  WORKING_DIRECTORY "/work/wt-wbase" _BACKTRACE_TRIPLES "/work/wt-wbase/crates/quarn/tests/CMakeLists.txt;28;add_test;/work/wt-wbase/crates/quarn/tests/CMakeLists.txt;0;")
