# CMake generated Testfile for 
# Source directory: /work/wt-wbase/testsupport
# Build directory: /work/wt-wbase/wbuild/testsupport
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
