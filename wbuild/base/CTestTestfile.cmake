# CMake generated Testfile for 
# Source directory: /work/wt-wbase/base
# Build directory: /work/wt-wbase/wbuild/base
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
subdirs("tests")
