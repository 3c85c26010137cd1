# clang for the MSVC target on a Linux host: the calling convention, the object format
# and the linker (lld-link) of MSVC. Neither MSVC's run time nor a Windows SDK is
# installed, so nothing is linked that the project does not name itself.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET x86_64-pc-windows-msvc)

# CMake's compiler check links a program, which needs the libraries that are missing.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# Neither the default libraries (kernel32.lib, user32.lib, ...) nor a run time's. Cached,
# since CMake sets its default in the cache, which a plain variable would not outlast.
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "Libraries linked into every C target")
set(CMAKE_MSVC_RUNTIME_LIBRARY "")
