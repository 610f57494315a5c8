/*
 * Loads the library on the first AddRef and unloads it when Release brings the count back to 0,
 * all under one mutex; a failed load keeps no loader and no count, so a later AddRef tries again.
 */
#include "platform/SharedLibrary.h"

#include "platform/Paths.h"

namespace zv {

LibraryLoader *TSharedLibrary::AddRef() {
    std::lock_guard lock(mutex_);
    if (!loader_) {
        loader_ = std::make_unique<LibraryLoader>(path_override_.empty() ? ProgramPath(windows_name_)
                                                                         : path_override_);
        if (!loader_->Acquire()) {
            loader_.reset();
            return nullptr;
        }
    }
    ++uses_;
    return loader_.get();
}

void TSharedLibrary::Release() {
    std::lock_guard lock(mutex_);
    // An unmatched Release is ignored.
    if (uses_ == 0) return;
    if (--uses_ == 0) loader_.reset();  // unloads
}

int TSharedLibrary::UseCount() const {
    std::lock_guard lock(mutex_);
    return uses_;
}

void TSharedLibrary::SetPath(std::string path) {
    std::lock_guard lock(mutex_);
    path_override_ = std::move(path);
}

}  // namespace zv
