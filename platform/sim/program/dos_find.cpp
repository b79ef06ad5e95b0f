// DOS's find-first and find-next for the host program, over a host
// directory: the regular files whose names are DOS names (8.3) and match
// the pattern as DOS matches, each name and the pattern's last part as its
// 8 + 3 characters, a * filling its part with ?. DOS gives the directory's
// order; here it is the names' sorted order, so that runs repeat.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "runtime_impl.h"

namespace {

std::vector<std::string> found;
size_t next_found = 0;

// The 11 characters DOS compares, or empty for a name that is no 8.3 name.
std::string dos_form(const std::string& name, bool pattern) {
    std::string form(11, ' ');
    size_t dot = name.find('.');
    std::string stem = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (stem.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos) return "";
    if (!pattern && stem.empty()) return "";
    auto put = [&](const std::string& part, size_t at, size_t width) {
        for (size_t i = 0; i < part.size(); ++i) {
            if (part[i] == '*') {
                std::fill(form.begin() + static_cast<long>(at + i),
                          form.begin() + static_cast<long>(at + width), '?');
                return;
            }
            form[at + i] = static_cast<char>(toupper(static_cast<unsigned char>(part[i])));
        }
    };
    put(stem, 0, 8);
    put(ext, 8, 3);
    return form;
}

bool matches(const std::string& pattern_form, const std::string& name) {
    std::string form = dos_form(name, false);
    if (form.empty()) return false;
    for (size_t i = 0; i < form.size(); ++i) {
        if (pattern_form[i] != '?' && pattern_form[i] != form[i]) return false;
    }
    return true;
}

void find_all(const std::string& pattern) {
    found.clear();
    next_found = 0;
    size_t cut = pattern.find_last_of("/\\:");
    std::string dir = cut == std::string::npos ? "" : pattern.substr(0, cut + 1);
    std::string form = dos_form(pattern.substr(dir.size()), true);
    if (form.empty()) return;
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        struct stat st;
        std::string name = e->d_name;
        if (stat((dir + name).c_str(), &st) == 0 && S_ISREG(st.st_mode) && matches(form, name))
            found.push_back(name);
    }
    closedir(d);
    std::sort(found.begin(), found.end());
}

}  // namespace

const char* wf_find_file(const char* pattern) {
    if (pattern) find_all(pattern);
    return next_found < found.size() ? found[next_found++].c_str() : nullptr;
}
