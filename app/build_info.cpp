// SPDX-License-Identifier: MIT
#include "app/build_info.h"

#include <version>

namespace app {
namespace {

// Describes the build from predefined macros, so the texts are fixed at compile time; the pointer
// size gives the bitness added to the compiler's name.
std::string bits() { return sizeof(void*) == 8 ? " (64-bit)" : " (32-bit)"; }

}  // namespace

std::string runtimeLibraryText()
{
#if defined(_LIBCPP_VERSION)
    // A value of 170006 splits into 17, 0 and 6, giving "17.0.6".
    return "LLVM libc++ " + std::to_string(_LIBCPP_VERSION / 10000) + "." +
           std::to_string(_LIBCPP_VERSION / 100 % 100) + "." + std::to_string(_LIBCPP_VERSION % 100);
#elif defined(__GLIBCXX__)
    return "GNU libstdc++ " + std::to_string(_GLIBCXX_RELEASE) + " (" + std::to_string(__GLIBCXX__) + ")";
#elif defined(_MSVC_STL_VERSION)
    return "Microsoft C++ Standard Library " + std::to_string(_MSVC_STL_VERSION);
#else
    return "C++ standard library";
#endif
}

// Clang is tested first because it also defines __GNUC__ or _MSC_VER to pass for those compilers.
std::string compilerText()
{
#if defined(__clang__)
    return "Clang " + std::to_string(__clang_major__) + "." + std::to_string(__clang_minor__) + "." +
           std::to_string(__clang_patchlevel__) + bits();
#elif defined(__GNUC__)
    return "GCC " + std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) + "." +
           std::to_string(__GNUC_PATCHLEVEL__) + bits();
#elif defined(_MSC_VER)
    return "Microsoft C/C++ " + std::to_string(_MSC_VER / 100) + "." + std::to_string(_MSC_VER % 100) + bits();
#else
    return "C++ compiler" + bits();
#endif
}

// The values follow the member order of BuildTexts; all are strings, so a swap would still
// compile.
BuildTexts buildTexts(std::string toolkit) { return {runtimeLibraryText(), compilerText(), std::move(toolkit)}; }

}  // namespace app
