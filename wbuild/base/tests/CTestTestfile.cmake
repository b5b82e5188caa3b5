# CMake generated Testfile for 
# Source directory: /work/wt-wbase/base/tests
# Build directory: /work/wt-wbase/wbuild/base/tests
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt-wbase/wbuild/base/tests/base_tests[1]_include.cmake")
