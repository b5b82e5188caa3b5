# CMake generated Testfile for 
# Source directory: /work/wt-wbase/crates/vek-store
# Build directory: /work/wt-wbase/wbuild/crates/vek-store
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt-wbase/wbuild/crates/vek-store/vek_store_tests[1]_include.cmake")
