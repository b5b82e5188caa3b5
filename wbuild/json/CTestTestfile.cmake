# CMake generated Testfile for 
# Source directory: /work/wt-wbase/json
# Build directory: /work/wt-wbase/wbuild/json
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt-wbase/wbuild/json/quarn_json_tests[1]_include.cmake")
