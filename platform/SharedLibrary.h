// A run-time library of the program directory, loaded once per process and shared by a use count.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/DynLib.h"

namespace zv {

class TSharedLibrary {
public:
    // windows_name: the name the Parts use ("Codec.dll"), looked for in the program directory.
    explicit TSharedLibrary(std::string windows_name) : windows_name_(std::move(windows_name)) {}

    // The loaded library with one more use, or null (nothing counted) when it cannot be loaded.
    LibraryLoader *AddRef();
    void Release();
    int UseCount() const;
    // Tests load the library from the build tree; empty: the program directory. Takes effect at
    // the next load.
    void SetPath(std::string path);

private:
    std::string windows_name_;
    mutable std::mutex mutex_;
    std::unique_ptr<LibraryLoader> loader_;
    int uses_ = 0;
    std::string path_override_;
};

// The loader of one run-time library that its binding classes share:
//     class TAVCodeBase : public TLibraryBase<TAVCodeBase> { public: static constexpr char kLibraryName[] =
//     "Codec.dll"; };
template <class Library>
class TLibraryBase {
public:
    // Null (nothing counted) when the library cannot be loaded.
    static LibraryLoader *AddRef() { return Shared().AddRef(); }
    static void Release() { Shared().Release(); }
    static int UseCount() { return Shared().UseCount(); }
    // Tests load the library from the build tree; empty: the program directory.
    static void SetLibraryPath(std::string path) { Shared().SetPath(std::move(path)); }

private:
    static TSharedLibrary &Shared() {
        static TSharedLibrary library(Library::kLibraryName);
        return library;
    }
};

}  // namespace zv
