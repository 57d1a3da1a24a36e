/*
 * Tests the platform path helpers against the real process. modulePathOf must give the absolute
 * file of the module that holds an address, both for the test program itself and for zlib opened
 * with dlopen. pinModuleOf must keep that module loaded after its handle is closed. The XDG folder
 * helpers must take absolute variable values and otherwise build the folder from HOME.
 * ScopedVariable sets or unsets a variable for one scope and puts back the earlier value, or its
 * absence, on destruction, so cases do not leak into one another.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <optional>
#include <string>

namespace avq::platform {
namespace {

class ScopedVariable {
public:
    // A null value unsets the variable; any earlier value is saved first so the destructor can
    // restore it.
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedVariable() { old_ ? ::setenv(name_.c_str(), old_->c_str(), 1) : ::unsetenv(name_.c_str()); }

private:
    std::string name_;
    std::optional<std::string> old_;
};

int localFunction() { return 1; }

TEST(PlatformPaths, ModulePathOfTheProgramIsItsAbsoluteFile) {
    // The address of a function in the test binary resolves to the binary's own file.
    const std::string path = modulePathOf(reinterpret_cast<const void*>(&localFunction));
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
    EXPECT_EQ(path.substr(path.rfind('/') + 1), "test_platform");
}

// A pinned shared object stays loaded after its last close.
TEST(PlatformPaths, PinnedSharedObjectOutlivesItsClose) {
    // zlib is opened with a plain dlopen, so its only reference is this handle.
    void* handle = ::dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    void* symbol = ::dlsym(handle, "zlibVersion");
    ASSERT_NE(symbol, nullptr);
    const std::string path = modulePathOf(symbol);
    EXPECT_EQ(path.front(), '/');
    EXPECT_NE(path.find("libz.so"), std::string::npos) << path;

    std::string error;
    ASSERT_TRUE(pinModuleOf(symbol, error)) << error;
    ::dlclose(handle);
    // RTLD_NOLOAD returns a handle only for an object that is still loaded, so a non-null result
    // shows the pin held after the dlclose above.
    void* again = ::dlopen("libz.so.1", RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(again, nullptr);
    if (again) ::dlclose(again);
}

TEST(PlatformPaths, XdgFoldersTakeAbsoluteValuesElseHome) {
    ScopedVariable home("HOME", "/home/pilot");
    {
        ScopedVariable config("XDG_CONFIG_HOME", "/tmp/cfg");
        ScopedVariable data("XDG_DATA_HOME", "/tmp/data");
        EXPECT_EQ(configHomeFolder(), "/tmp/cfg");
        EXPECT_EQ(dataHomeFolder(), "/tmp/data");
    }
    // Unset, empty and relative values are all refused, and each falls back to the fixed folder
    // under HOME.
    for (const char* value : {static_cast<const char*>(nullptr), "", "relative/data"}) {
        ScopedVariable config("XDG_CONFIG_HOME", value);
        ScopedVariable data("XDG_DATA_HOME", value);
        EXPECT_EQ(configHomeFolder(), "/home/pilot/.config") << (value ? value : "unset");
        EXPECT_EQ(dataHomeFolder(), "/home/pilot/.local/share") << (value ? value : "unset");
    }
}

}  // namespace
}  // namespace avq::platform
