# CMake generated Testfile for 
# Source directory: /work/wt-wbase/crates/vek-daemon
# Build directory: /work/wt-wbase/wbuild/crates/vek-daemon
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt-wbase/wbuild/crates/vek-daemon/vek_daemon_tests[1]_include.cmake")
