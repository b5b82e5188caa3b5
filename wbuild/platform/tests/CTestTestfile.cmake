# CMake generated Testfile for 
# Source directory: /work/wt-wbase/platform/tests
# Build directory: /work/wt-wbase/wbuild/platform/tests
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt-wbase/wbuild/platform/tests/platform_tests[1]_include.cmake")
