// The per-system pieces of the file operations, one source file per system.
#pragma once

#include <string>
#include <vector>

// Directory of the running executable, or empty when it cannot be found.
std::string ExecutableDir();
// Applies the attributes that are not -1. 0, or negative when the file is missing.
int ApplyFileAttrs(const std::string& path, int readOnly, int system, int hidden, int archive);
// Separator of path components.
char PathSeparator();
// The system's side of OpenFileToRead (files.h): the same results.
int OpenRegularToRead(const std::string& path, int& fd, std::string& why);
// And of OpenFileToWrite.
int OpenRegularToWrite(const std::string& path, int& fd, std::string& why);
// Closes a descriptor either of them gave.
void CloseReadDescriptor(int fd);
// The system's program folders (Windows: Program Files, both of them); none elsewhere.
std::vector<std::string> SystemProgramFolders();
// The folder under which each user's programs keep their settings (Linux: the configuration
// directory, Windows: %APPDATA%); empty when unknown.
std::string UserSettingsRoot();
