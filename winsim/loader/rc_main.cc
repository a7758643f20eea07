// The stand-in's resource compiler, for the build: reads the resource script of a module (the
// subset its modules use: comments, #include of a header of #defines, and "ID BITMAP FILE"
// lines) and writes an assembly file whose ".rsrc" section holds the resources, to be linked
// into the module.
//   winsim_rc SCRIPT.rc OUT.s
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "winsim/loader/rsrc.h"

namespace {

struct Compiler {
  std::map<std::string, long> defines;
  std::map<std::pair<uint16_t, uint16_t>, std::vector<uint8_t>> resources;
  std::string error;

  bool Fail(const std::filesystem::path& file, int line, const std::string& what) {
    error = file.string() + ":" + std::to_string(line) + ": " + what;
    return false;
  }

  static std::string Unquote(const std::string& token) {
    if (token.size() >= 2 && token.front() == '"' && token.back() == '"') {
      return token.substr(1, token.size() - 2);
    }
    return {};
  }

  bool Number(const std::string& token, long* out) {
    auto it = defines.find(token);
    if (it != defines.end()) {
      *out = it->second;
      return true;
    }
    if (token.empty() || token.find_first_not_of("0123456789") != std::string::npos ||
        token.size() > 5) {
      return false;
    }
    *out = std::stol(token);
    return true;
  }

  // A bitmap resource is the .bmp file without its 14-byte file header.
  bool Bitmap(const std::filesystem::path& file, int line, long id,
              const std::filesystem::path& bmp) {
    std::ifstream in(bmp, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    if (!in.good() && !in.eof()) return Fail(file, line, "cannot read " + bmp.string());
    if (bytes.size() < 14 + 40 || bytes[0] != 'B' || bytes[1] != 'M') {
      return Fail(file, line, bmp.string() + " is no bitmap file");
    }
    auto key = std::make_pair(winsim::rsrc::kTypeBitmap, static_cast<uint16_t>(id));
    if (resources.count(key)) return Fail(file, line, "bitmap " + std::to_string(id) + " twice");
    resources[key] = std::vector<uint8_t>(bytes.begin() + 14, bytes.end());
    return true;
  }

  bool Script(const std::filesystem::path& file, bool header_only) {
    std::ifstream in(file);
    if (!in) return Fail(file, 0, "cannot open");
    std::string text;
    int line = 0;
    while (std::getline(in, text)) {
      ++line;
      if (auto c = text.find("//"); c != std::string::npos) text.erase(c);
      std::istringstream words(text);
      std::vector<std::string> w;
      for (std::string t; words >> t;) w.push_back(t);
      if (w.empty() || w[0] == "#pragma") continue;
      if (w[0] == "#include" && w.size() == 2 && !header_only) {
        std::string name = Unquote(w[1]);
        if (name.empty()) return Fail(file, line, "#include needs a quoted file");
        if (!Script(file.parent_path() / name, true)) return false;
      } else if (w[0] == "#define" && w.size() == 3) {
        long v = 0;
        if (!Number(w[2], &v)) return Fail(file, line, "#define needs a number");
        defines[w[1]] = v;
      } else if (!header_only && w.size() == 3 && w[1] == "BITMAP") {
        long id = 0;
        std::string name = Unquote(w[2]);
        if (!Number(w[0], &id) || id < 1 || id > 65535) {
          return Fail(file, line, "a resource id is a number from 1 to 65535");
        }
        if (name.empty()) return Fail(file, line, "BITMAP needs a quoted file");
        if (!Bitmap(file, line, id, file.parent_path() / name)) return false;
      } else {
        return Fail(file, line, "not understood: " + text);
      }
    }
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: winsim_rc SCRIPT.rc OUT.s\n");
    return 2;
  }
  Compiler c;
  if (!c.Script(argv[1], false)) {
    std::fprintf(stderr, "winsim_rc: %s\n", c.error.c_str());
    return 1;
  }
  std::vector<uint8_t> section = winsim::rsrc::BuildSection(c.resources);
  std::ofstream out(argv[2], std::ios::trunc);
  out << "# Made by winsim_rc from " << argv[1] << "\n"
      << "\t.section .rsrc,\"a\",@progbits\n\t.balign 8\n";
  for (size_t i = 0; i < section.size(); i += 16) {
    out << "\t.byte ";
    for (size_t j = i; j < section.size() && j < i + 16; ++j) {
      out << (j == i ? "" : ",") << static_cast<int>(section[j]);
    }
    out << "\n";
  }
  out << "\t.section .note.GNU-stack,\"\",@progbits\n";
  out.close();
  if (!out) {
    std::fprintf(stderr, "winsim_rc: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
