// The POSIX function link() from <unistd.h> has the name of this library's namespace, and a namespace
// and a function may not share a name. <memory>, <thread> and <atomic> pull <unistd.h> in, so it is
// read here first with the function renamed: later inclusions add nothing. Every target that links the
// link library gets this header forced in first (link/CMakeLists.txt); nothing here calls link().
#pragma once
#define link posix_hard_link
#include <unistd.h>
#undef link
