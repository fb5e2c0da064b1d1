# Builds the 32-bit x86 flavour with Debian's multilib compiler and libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
# SSE arithmetic rounds every float as x86-64 does (x87 keeps excess precision), and the 64-bit
# file offsets and times let stat and readdir handle large files, 64-bit inodes and dates past 2038.
set(TALVEX_I386_FLAGS "-m32 -msse2 -mfpmath=sse -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
set(CMAKE_C_FLAGS_INIT "${TALVEX_I386_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${TALVEX_I386_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
