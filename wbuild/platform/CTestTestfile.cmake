# CMake generated Testfile for 
# Source directory: /work/wt-wbase/platform
# Build directory: /work/wt-wbase/wbuild/platform
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
subdirs("tests")
