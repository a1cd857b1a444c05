// The names in a folder, for the settings tests that check what a save left beside the
// settings file.
#pragma once

#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#endif

// Every name in folder but "." and ".."; none when it cannot be listed.
inline std::vector<std::string> NamesIn(const std::string& folder) {
    std::vector<std::string> names;
    auto keep = [&names](const char* name) {
        const std::string text = name;
        if (text != "." && text != "..") {
            names.push_back(text);
        }
    };
#if defined(_WIN32)
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            keep(found.cFileName);
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
#else
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            keep(entry->d_name);
        }
        closedir(dir);
    }
#endif
    return names;
}
