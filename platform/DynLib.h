// Run-time libraries: loaded once per process with a use count, exports looked up by name. A missing
// library or export gives a call that does nothing and yields 0.
#pragma once

#include <mutex>
#include <string>
#include <type_traits>

namespace zv {

class LibraryLoader {
public:
    explicit LibraryLoader(std::string path) : path_(std::move(path)) {}
    ~LibraryLoader();
    LibraryLoader(const LibraryLoader &) = delete;
    LibraryLoader &operator=(const LibraryLoader &) = delete;

    // Each Acquire loads the library on the first use and counts; Release unloads at zero.
    // True when the library is loaded.
    bool Acquire();
    void Release();
    int UseCount() const;
    bool Loaded() const;
    const std::string &path() const { return path_; }
    // null when the library or the export is missing
    void *Symbol(const char *name) const;

private:
    std::string path_;
    mutable std::mutex mutex_;
    void *handle_ = nullptr;
    int uses_ = 0;
};

// A bound export: calling a missing one does nothing and yields a zero result.
template <class Sig>
class Export;

template <class R, class... Args>
class Export<R(Args...)> {
public:
    using Fn = R (*)(Args...);
    Export() = default;
    explicit Export(void *symbol) : fn_(reinterpret_cast<Fn>(symbol)) {}
    Export(const LibraryLoader &lib, const char *name) : Export(lib.Symbol(name)) {}
    explicit operator bool() const { return fn_ != nullptr; }
    R operator()(Args... args) const {
        if constexpr (std::is_void_v<R>) {
            if (fn_) fn_(args...);
        } else {
            return fn_ ? fn_(args...) : R{};
        }
    }

private:
    Fn fn_ = nullptr;
};

}  // namespace zv
