# CMake generated Testfile for 
# Source directory: /work/wt-wbase
# Build directory: /work/wt-wbase/wbuild
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
add_test([=[layers]=] "/work/wt-wbase/scripts/check-layers")
set_tests_properties([=[layers]=] PROPERTIES  _BACKTRACE_TRIPLES "/work/wt-wbase/CMakeLists.txt;91;add_test;/work/wt-wbase/CMakeLists.txt;0;")
add_test([=[layers_selftest]=] "/work/wt-wbase/scripts/check-layers" "--self-test")
set_tests_properties([=[layers_selftest]=] PROPERTIES  _BACKTRACE_TRIPLES "/work/wt-wbase/CMakeLists.txt;93;add_test;/work/wt-wbase/CMakeLists.txt;0;")
subdirs("googletest")
subdirs("testsupport")
subdirs("platform")
subdirs("base")
subdirs("json")
subdirs("crypto")
subdirs("crates/vek-proto")
subdirs("crates/vek-store")
subdirs("crates/vek-daemon")
subdirs("crates/vek-net")
subdirs("crates/vek-poolguard")
subdirs("crates/quarn")
