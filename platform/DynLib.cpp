/*
 * Wraps dlopen with a use count guarded by one mutex. The library is opened on the first Acquire,
 * closed when Release brings the count to zero, and closed by the destructor if it is still open.
 */
#include "platform/DynLib.h"

#include <dlfcn.h>

namespace zv {

LibraryLoader::~LibraryLoader() {
    std::lock_guard lock(mutex_);
    if (handle_) dlclose(handle_);
}

bool LibraryLoader::Acquire() {
    std::lock_guard lock(mutex_);
    // A failed load still counts, so later Acquires do not retry until Releases bring the count
    // back to zero.
    if (!handle_ && uses_ == 0) handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    ++uses_;
    return handle_ != nullptr;
}

void LibraryLoader::Release() {
    std::lock_guard lock(mutex_);
    if (uses_ == 0) return;
    if (--uses_ == 0 && handle_) {
        dlclose(handle_);
        handle_ = nullptr;
    }
}

int LibraryLoader::UseCount() const {
    std::lock_guard lock(mutex_);
    return uses_;
}

bool LibraryLoader::Loaded() const {
    std::lock_guard lock(mutex_);
    return handle_ != nullptr;
}

void *LibraryLoader::Symbol(const char *name) const {
    std::lock_guard lock(mutex_);
    return handle_ && name ? dlsym(handle_, name) : nullptr;
}

}  // namespace zv
