# 32-bit x86 with clang: size_t and pointers are 32 bits wide as on the armhf
# deliverable, and clang has i386 runtimes of ASan, UBSan and libFuzzer. The
# C and C++ libraries are Debian's multilib ones (libc6-dev-i386,
# lib32stdc++-12-dev), found beside the 64-bit ones.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET i686-linux-gnu)
set(CMAKE_CXX_COMPILER_TARGET i686-linux-gnu)
# Float arithmetic in SSE registers, rounded operation by operation as on the
# other targets, not in the x87 unit's wider ones. The kernel's headers
# (asm/) are installed for x86-64 only and serve both widths; searched last,
# they fill in only what the 32-bit headers lack.
set(flags "-msse2 -mfpmath=sse -idirafter /usr/include/x86_64-linux-gnu")
set(CMAKE_C_FLAGS_INIT "${flags}")
set(CMAKE_CXX_FLAGS_INIT "${flags}")
