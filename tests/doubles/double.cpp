// A stand-in for the programs the installer starts: powershell.exe, uv.exe,
// vesko.exe and vesko-desk.exe are all copies of this one program, which
// takes its role from its own file name (the stem, lower case).
//
// It records what it was given and then behaves as the test told it to.
//
// Recording: when DOUBLE_LOG names a file, one JSON line is appended to it:
//   {"program": "<stem>", "args": [...], "stdin": "...", "env": {...}, "cwd": "..."}
// "stdin" (all of standard input) is present for the powershell role only;
// "env" holds every VESKO_* and UV_* variable. All text is UTF-8 (on Windows
// a lone surrogate becomes U+FFFD, natively an invalid byte does).
//
// Behaviour, through variables named after the role: <ROLE> is the stem in
// upper case with '-' as '_' (POWERSHELL, UV, VESKO, VESKO_DESK).
//   DOUBLE_<ROLE>_SLEEP_MS     sleep this long before anything else
//   DOUBLE_<ROLE>_STDOUT       text to write to standard output
//   DOUBLE_<ROLE>_STDERR       text to write to standard error
//   DOUBLE_<ROLE>_EXIT         exit code (default 0)
//   DOUBLE_<ROLE>_ABORT=1      crash through abort() instead of exiting
//   DOUBLE_<ROLE>_KILL_PARENT=1
//                              after recording, end the process that started
//                              this one at once, as a kill would (SIGKILL,
//                              TerminateProcess)
//   DOUBLE_<ROLE>_WAIT_FOR_FILE
//                              then wait until this file exists (so a test can
//                              hold a run, or outlive a killed one, at this point)
//   DOUBLE_<ROLE>_HOLD_FILE   first open this file and keep it open until the end,
//                              on Windows without delete sharing (so it cannot
//                              be renamed or deleted meanwhile, as a program
//                              that holds its file does)
//   DOUBLE_<ROLE>_IF_STDIN_CONTAINS
//                              apply the sleep, wait, kill, output, exit and abort knobs
//                              only when standard input holds this text (so a
//                              test can single out one PowerShell script); a
//                              run without it exits 0 silently (a hash script
//                              still gets its digest)
// The uv role also writes the tool's command (vesko-search.exe on Windows,
// vesko-search natively) into UV_TOOL_BIN_DIR, creating the folder, when it
// ends with exit code 0, as uv does, and uv's receipt of it,
// UV_TOOL_DIR/vesko-search/uv-receipt.toml, listing that command's path with
// '/' separators, as uv writes it. Before anything else it writes the
// tool's environment as uv begins to: vesko-search/receipt.txt in
// UV_TOOL_DIR, holding its arguments one a line (so it names the wheels),
// which a uv that then fails leaves behind.
// The powershell role answers a script that asks Get-FileHash as PowerShell
// does: the SHA-256 of the file named by VESKO_FILE, computed from its bytes,
// as 64 upper-case hexadecimal digits and a line break (a file it cannot read
// is an error on standard error and exit code 1). DOUBLE_POWERSHELL_STDOUT,
// when set, is printed in place of the digest: a hash script gone wrong.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, whose types they use.
#include <bcrypt.h>
#include <tlhelp32.h>
#else
#include <openssl/evp.h>
#include <signal.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

namespace fs = std::filesystem;

// The process's view of itself, as UTF-8 text.
struct Process {
  std::string path;  // its own file
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::string cwd;
};

void append_code_point(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Valid UTF-8 stays as it is; every byte that does not start a valid
// sequence becomes U+FFFD, so the log is always valid JSON text.
std::string valid_utf8(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size();) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char first = b(i);
    size_t width = first < 0x80                     ? 1
                   : first >= 0xC2 && first <= 0xDF ? 2
                   : first >= 0xE0 && first <= 0xEF ? 3
                   : first >= 0xF0 && first <= 0xF4 ? 4
                                                    : 0;
    bool ok = width > 0 && i + width <= bytes.size();
    char32_t c = width == 1 ? first : width == 2 ? first & 0x1F : width == 3 ? first & 0x0F : first & 0x07;
    for (size_t k = 1; ok && k < width; ++k) {
      ok = (b(i + k) & 0xC0) == 0x80;
      c = (c << 6) | (b(i + k) & 0x3F);
    }
    const char32_t least = width == 2 ? 0x80 : width == 3 ? 0x800 : width == 4 ? 0x10000 : 0;
    if (ok && c >= least && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF)) {
      out.append(bytes, i, width);
      i += width;
    } else {
      append_code_point(out, 0xFFFD);
      i += 1;
    }
  }
  return out;
}

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (char ch : valid_utf8(text)) {
    const auto c = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

#ifdef _WIN32
std::string utf8(const std::wstring& wide) {
  std::string out;
  for (size_t i = 0; i < wide.size(); ++i) {
    char32_t c = wide[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    append_code_point(out, c);
  }
  return out;
}

Process this_process(int argc, wchar_t** argv) {
  Process p;
  wchar_t own[32768];
  const DWORD n = GetModuleFileNameW(nullptr, own, 32768);
  p.path = utf8(std::wstring(own, n));
  for (int i = 1; i < argc; ++i) p.args.push_back(utf8(argv[i]));
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
    const std::wstring text = entry;
    const size_t eq = text.find(L'=', 1);  // "=C:=C:\..." entries start with '='
    if (eq != std::wstring::npos) p.env[utf8(text.substr(0, eq))] = utf8(text.substr(eq + 1));
  }
  FreeEnvironmentStringsW(block);
  wchar_t cwd[32768];
  p.cwd = utf8(std::wstring(cwd, GetCurrentDirectoryW(32768, cwd)));
  // Bytes out as they are: no CRLF for "\n", no code page conversion.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  return p;
}

fs::path path_of(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return fs::path(wide);
}

// Ends the process that started this one, without letting it clean up.
void kill_parent() {
  const HANDLE all = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  DWORD parent = 0;
  for (BOOL more = Process32FirstW(all, &entry); more; more = Process32NextW(all, &entry)) {
    if (entry.th32ProcessID == GetCurrentProcessId()) parent = entry.th32ParentProcessID;
  }
  CloseHandle(all);
  const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, parent);
  if (process == nullptr) return;
  TerminateProcess(process, 137);
  WaitForSingleObject(process, INFINITE);
  CloseHandle(process);
}

const char* const TOOL_COMMAND = "vesko-search.exe";

// The SHA-256 of everything `read` hands out (false when it fails).
template <class Read>
bool sha256(Read read, unsigned char (&digest)[32]) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return false;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
  std::string chunk;
  bool read_ok = true;
  while (ok && (read_ok = read(chunk)) && !chunk.empty()) {
    ok = BCRYPT_SUCCESS(BCryptHashData(hash, reinterpret_cast<PUCHAR>(chunk.data()), static_cast<ULONG>(chunk.size()),
                                       0));
  }
  ok = ok && read_ok && BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, sizeof digest, 0));
  if (hash != nullptr) BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  return ok;
}
#else
Process this_process(int argc, char** argv) {
  Process p;
  std::error_code ec;
  p.path = fs::read_symlink("/proc/self/exe", ec).string();
  if (ec) p.path = argv[0];
  for (int i = 1; i < argc; ++i) p.args.push_back(argv[i]);
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const size_t eq = text.find('=');
    if (eq != std::string::npos) p.env[text.substr(0, eq)] = text.substr(eq + 1);
  }
  p.cwd = fs::current_path(ec).string();
  return p;
}

fs::path path_of(const std::string& text) { return fs::path(text); }

void kill_parent() {
  const pid_t parent = getppid();
  kill(parent, SIGKILL);
  // Gone once this process has been handed to another parent.
  while (getppid() == parent) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

const char* const TOOL_COMMAND = "vesko-search";

// The SHA-256 of everything `read` hands out (false when it fails).
template <class Read>
bool sha256(Read read, unsigned char (&digest)[32]) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  bool ok = context != nullptr && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1;
  std::string chunk;
  bool read_ok = true;
  while (ok && (read_ok = read(chunk)) && !chunk.empty())
    ok = EVP_DigestUpdate(context, chunk.data(), chunk.size()) == 1;
  unsigned int size = 0;
  ok = ok && read_ok && EVP_DigestFinal_ex(context, digest, &size) == 1 && size == sizeof digest;
  EVP_MD_CTX_free(context);
  return ok;
}
#endif

// What Get-FileHash prints for the file: its SHA-256 in upper-case hex.
bool file_hash_text(const fs::path& file, std::string& text) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  // A piece at a time: an installer of any size costs no more memory.
  const auto read = [&](std::string& chunk) {
    chunk.resize(1 << 20);
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    chunk.resize(static_cast<size_t>(in.gcount()));
    return !in.bad();
  };
  unsigned char digest[32];
  if (!sha256(read, digest)) return false;
  text.clear();
  for (const unsigned char byte : digest) {
    text += "0123456789ABCDEF"[byte >> 4];
    text += "0123456789ABCDEF"[byte & 0xF];
  }
  return true;
}

// Answers the hash script: 0 with the digest of VESKO_FILE's file on
// standard output, or 1 with an error on standard error.
int print_digest(const Process& p) {
  const auto file = p.env.find("VESKO_FILE");
  std::string digest;
  if (file == p.env.end() || !file_hash_text(path_of(file->second), digest)) {
    const std::string error = "Get-FileHash: cannot read the file named by VESKO_FILE\r\n";
    std::fwrite(error.data(), 1, error.size(), stderr);
    return 1;
  }
  digest += "\r\n";
  std::fwrite(digest.data(), 1, digest.size(), stdout);
  return 0;
}

// Opens the file and leaves it open for the rest of the run.
void hold_file(const std::string& name) {
#ifdef _WIN32
  (void)CreateFileW(path_of(name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
#else
  static std::ifstream held;
  held.open(path_of(name), std::ios::binary);
#endif
}

std::string role_of(const std::string& own_path) {
  std::string name = own_path.substr(own_path.find_last_of("/\\") + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

std::string read_all_stdin() {
  std::string all;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) all.append(buffer, n);
  return all;
}

void append_log(const Process& p, const std::string& role, const std::string* stdin_text) {
  const auto log = p.env.find("DOUBLE_LOG");
  if (log == p.env.end() || log->second.empty()) return;
  std::string line = "{\"program\": " + json_string(role) + ", \"args\": [";
  for (size_t i = 0; i < p.args.size(); ++i) line += (i ? ", " : "") + json_string(p.args[i]);
  line += "]";
  if (stdin_text) line += ", \"stdin\": " + json_string(*stdin_text);
  line += ", \"env\": {";
  bool first = true;
  for (const auto& [name, value] : p.env) {
    if (name.rfind("VESKO_", 0) != 0 && name.rfind("UV_", 0) != 0) continue;
    line += (first ? "" : ", ") + json_string(name) + ": " + json_string(value);
    first = false;
  }
  line += "}, \"cwd\": " + json_string(p.cwd) + "}\n";
  // One write of the whole line, so lines of programs that log one after
  // another never interleave.
  std::ofstream out(path_of(log->second), std::ios::binary | std::ios::app);
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

int run(const Process& p) {
  const std::string role = role_of(p.path);
  std::string prefix = "DOUBLE_";
  for (char c : role) prefix += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  prefix += '_';
  const auto knob = [&](const char* name) -> const std::string* {
    const auto it = p.env.find(prefix + name);
    return it == p.env.end() ? nullptr : &it->second;
  };

  std::string stdin_text;
  if (role == "powershell") stdin_text = read_all_stdin();
  const std::string* condition = knob("IF_STDIN_CONTAINS");
  const bool act = !condition || stdin_text.find(*condition) != std::string::npos;

  if (const std::string* file = knob("HOLD_FILE"); act && file) hold_file(*file);
  if (const std::string* ms = knob("SLEEP_MS"); act && ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(ms->c_str())));
  }
  append_log(p, role, role == "powershell" ? &stdin_text : nullptr);
  const bool asks_digest = role == "powershell" && stdin_text.find("Get-FileHash") != std::string::npos;
  if (!act) return asks_digest ? print_digest(p) : 0;

  if (role == "uv") {
    if (const auto tools = p.env.find("UV_TOOL_DIR"); tools != p.env.end()) {
      const fs::path env_dir = path_of(tools->second) / "vesko-search";
      std::error_code ec;
      fs::create_directories(env_dir, ec);
      std::string receipt;
      for (const std::string& arg : p.args) receipt += arg + "\n";
      std::ofstream(env_dir / "receipt.txt", std::ios::binary) << receipt;
    }
  }
  if (const std::string* kill = knob("KILL_PARENT"); kill && *kill == "1") kill_parent();
  if (const std::string* file = knob("WAIT_FOR_FILE")) {
    std::error_code ec;
    while (!fs::exists(path_of(*file), ec)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  const std::string* exit_text = knob("EXIT");
  int code = exit_text ? std::atoi(exit_text->c_str()) : 0;
  if (const std::string* text = knob("STDOUT")) {
    std::fwrite(text->data(), 1, text->size(), stdout);
  } else if (asks_digest) {
    if (const int failed = print_digest(p); failed != 0 && !exit_text) code = failed;
  }
  if (const std::string* text = knob("STDERR")) std::fwrite(text->data(), 1, text->size(), stderr);
  std::fflush(stdout);
  std::fflush(stderr);
  if (const std::string* abort = knob("ABORT"); abort && *abort == "1") std::abort();

  if (role == "uv" && code == 0) {
    const auto bin = p.env.find("UV_TOOL_BIN_DIR");
    if (bin != p.env.end()) {
      const fs::path dir = path_of(bin->second);
      // A path of this system (relative ones are the current folder's, as
      // uv takes them): a Windows path given to the native stand-in would
      // otherwise be taken for a relative name and written into the current
      // folder under a name that holds its drive and backslashes.
#ifdef _WIN32
      const bool foreign = false;
#else
      const bool foreign = !dir.is_absolute() && bin->second.find_first_of(":\\") != std::string::npos;
#endif
      if (foreign) {
        const std::string error = "uv stand-in: UV_TOOL_BIN_DIR is not a path of this system: " + bin->second + "\n";
        std::fwrite(error.data(), 1, error.size(), stderr);
        return 1;
      }
      std::error_code ec;
      fs::create_directories(dir, ec);
      std::ofstream(dir / TOOL_COMMAND, std::ios::binary) << "vesko-search stand-in\n";
      const auto tools = p.env.find("UV_TOOL_DIR");
      if (tools != p.env.end()) {
        const fs::path environment = path_of(tools->second) / "vesko-search";
        fs::create_directories(environment, ec);
        std::string command = bin->second + "/" + TOOL_COMMAND;
        for (char& c : command) c = c == '\\' ? '/' : c;
        std::ofstream(environment / "uv-receipt.toml", std::ios::binary)
            << "[tool]\nrequirements = [{ name = \"vesko-search\" }]\nentrypoints = [\n    { name = \""
            << "vesko-search\", install-path = \"" << command << "\", from = \"vesko-search\" },\n]\n";
      }
    }
  }
  return code;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) { return run(this_process(argc, argv)); }
#else
int main(int argc, char** argv) { return run(this_process(argc, argv)); }
#endif
