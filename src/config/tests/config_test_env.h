// A private machine for one test: the machine-wide folders and the registry store under a system root,
// the temporary folder, home and the process log in a TempDir.
#pragma once

#include <cstdint>
#include <string>

#include "testing/temp_dir.h"

class ConfigTestMachine {
  public:
    ConfigTestMachine();
    ~ConfigTestMachine();
    ConfigTestMachine(const ConfigTestMachine&) = delete;
    ConfigTestMachine& operator=(const ConfigTestMachine&) = delete;

    const TempDir& dir() const { return dir_; }
    // A folder of the test's own, outside the system root.
    std::string Folder(const std::string& name) const;
    // What the process log holds so far.
    std::string LogText() const;

  private:
    TempDir dir_;
    ScopedEnv systemRoot_;
    ScopedEnv temp_;
    ScopedEnv home_;
    ScopedEnv dataHome_;
    std::string logPath_;
};

// Writes a string value (and creates the key) in the machine hive, as the maker's other programs would.
void WriteMachineString(const std::u16string& keyPath, const std::u16string& name,
                        const std::u16string& value);
void WriteMachineDword(const std::u16string& keyPath, const std::u16string& name, std::uint32_t value);
std::u16string ReadMachineString(const std::u16string& keyPath, const std::u16string& name);

// The message of a log line of this thread as the log writes it, followed by its line feed: format with
// this thread's id in place of the first %d and the arguments in place of the rest.
std::string LogLine(const char* format, ...);
// The log text without the time stamp at the start of each line.
std::string WithoutTimeStamps(const std::string& log);
