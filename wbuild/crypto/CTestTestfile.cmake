# CMake generated Testfile for 
# Source directory: /work/wt-wbase/crypto
# Build directory: /work/wt-wbase/wbuild/crypto
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt-wbase/wbuild/crypto/quarn_crypto_tests[1]_include.cmake")
