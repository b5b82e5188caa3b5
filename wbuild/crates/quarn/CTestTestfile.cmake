# CMake generated Testfile for 
# Source directory: /work/wt-wbase/crates/quarn
# Build directory: /work/wt-wbase/wbuild/crates/quarn
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
subdirs("tests")
