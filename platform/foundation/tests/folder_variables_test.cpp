/*
 * Checks which temporary and runtime folder variables survive dropUnusableFolderVariables. Each
 * case sets one variable through a Variable guard, runs the drop, then compares what is left with
 * the expected value. The guard puts the earlier value back before the next case, so the cases do
 * not affect each other. The checks run against a real folder and a real file, both made under the
 * test program's folder.
 */
#include "platform/foundation/FolderVariables.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/foundation/EachTest.h"

namespace wv {
namespace {

// Sets a variable for the test's time, or removes it, and puts back what was there.
class Variable {
  public:
    // Records the earlier value before changing anything, so the destructor can restore it. An
    // empty value means unset the variable.
    Variable(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* was = getenv(name)) was_ = was;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    // Restores the recorded value, or unsets the variable if it had none when the guard was made.
    ~Variable() {
        if (was_)
            setenv(name_, was_->c_str(), 1);
        else
            unsetenv(name_);
    }
    std::optional<std::string> now() const {
        const char* value = getenv(name_);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }

  private:
    // Only the pointer is stored, so the caller's name must outlive the guard; string literals do.
    const char* name_;
    // Empty when the variable was unset at construction.
    std::optional<std::string> was_;
};

// TMPDIR is kept only when it names an absolute path to an existing folder. XDG_RUNTIME_DIR is
// kept whenever its path is absolute, even if the folder is missing. A relative or empty value is
// dropped.
TEST(FolderVariables, OnlyUsableFoldersAreKept) {
    const std::filesystem::path folder = test::programFolder() / "folder-variables";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "a-file") << "x";
    struct Case {
        const char* name;
        std::optional<std::string> value;
        bool kept;
    };
    const Case cases[] = {
        {"TMPDIR", folder.string(), true},
        {"TMPDIR", (folder / "missing").string(), false},
        {"TMPDIR", (folder / "a-file").string(), false},
        {"TMPDIR", "relative-folder", false},
        {"TMPDIR", std::nullopt, false},
        {"XDG_RUNTIME_DIR", folder.string(), true},
        {"XDG_RUNTIME_DIR", (folder / "missing").string(), true},  // Qt makes it itself
        {"XDG_RUNTIME_DIR", "run/user", false},
        {"XDG_RUNTIME_DIR", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value.value_or("(unset)"));
        Variable variable(c.name, c.value);
        dropUnusableFolderVariables();
        // An unset variable is expected to stay unset, so the TMPDIR case with no value passes
        // only if the drop creates nothing.
        EXPECT_EQ(variable.now(), c.kept ? c.value : std::nullopt);
    }
}

}  // namespace
}  // namespace wv
