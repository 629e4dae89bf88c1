# Cross build of the 32-bit Windows program with mingw-w64 (Debian package
# g++-mingw-w64-i686-posix, which g++-mingw-w64-i686 brings): the compiler of
# the POSIX thread model, whose C++ library has std::thread (the writer
# threads), on winpthreads, linked statically like the rest:
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake -DPAK2BMP_TESTS=OFF
#   cmake --build build-win --target pak2bmp
# The program is linked statically, so pak2bmp.exe is one file that needs only
# the DLLs every Windows has.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(PAK2BMP_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_CXX_COMPILER ${PAK2BMP_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${PAK2BMP_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PAK2BMP_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
