/*
 * Windows side of the test helpers for child processes. A shared spawn step quotes each argument
 * into one command line and starts the program by its exact path. ChildProcess owns the resulting
 * process handle, and every path that ends the process waits for it and closes the handle.
 * runProgram sends the child's stdout to a temporary file, waits for it to exit, then reads and
 * deletes that file.
 */
#include <windows.h>

#include <cstdio>

#include "test_support.h"

namespace talvern::test {

namespace {

std::string quote(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string out = "\"";
    int backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') out.append(backslashes * 2 + 1, '\\');
        else out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

// A non-null stdoutHandle is passed to the child through inherited handles, so the caller must
// create it inheritable. The thread handle is closed at once because only the process handle is
// kept. Returns null when CreateProcessA fails.
HANDLE spawn(const std::string& program, const std::vector<std::string>& args, HANDLE stdoutHandle) {
    std::string commandLine = quote(program);
    for (const std::string& a : args) commandLine += " " + quote(a);
    STARTUPINFOA si{};
    si.cb = sizeof(si);
    if (stdoutHandle != nullptr) {
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = stdoutHandle;
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    }
    PROCESS_INFORMATION pi{};
    // The program path goes in as the application name, so no PATH search happens. The command
    // line buffer must be writable because CreateProcessA may modify it.
    if (!CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, stdoutHandle != nullptr, 0,
                        nullptr, nullptr, &si, &pi)) {
        return nullptr;
    }
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

}  // namespace

ChildProcess::~ChildProcess() { kill(); }

// The source is left null, so its destructor's kill() does nothing.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept : process_(other.process_) { other.process_ = nullptr; }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // Any child this object already holds is terminated before the new handle is taken.
        kill();
        process_ = other.process_;
        other.process_ = nullptr;
    }
    return *this;
}

ChildProcess ChildProcess::start(const std::string& program, const std::vector<std::string>& args) {
    ChildProcess child;
    child.process_ = spawn(program, args, nullptr);
    return child;
}

bool ChildProcess::isRunning() const {
    // A zero-timeout wait returns WAIT_TIMEOUT only while the process has not yet signalled its
    // end.
    return process_ != nullptr && WaitForSingleObject(static_cast<HANDLE>(process_), 0) == WAIT_TIMEOUT;
}

int ChildProcess::wait() {
    if (process_ == nullptr) return -1;
    WaitForSingleObject(static_cast<HANDLE>(process_), INFINITE);
    DWORD code = static_cast<DWORD>(-1);
    GetExitCodeProcess(static_cast<HANDLE>(process_), &code);
    CloseHandle(static_cast<HANDLE>(process_));
    process_ = nullptr;
    return static_cast<int>(code);
}

void ChildProcess::kill() {
    if (process_ == nullptr) return;
    // Waiting after the terminate request means the process has really ended before its handle is
    // closed.
    TerminateProcess(static_cast<HANDLE>(process_), 255);
    WaitForSingleObject(static_cast<HANDLE>(process_), INFINITE);
    CloseHandle(static_cast<HANDLE>(process_));
    process_ = nullptr;
}

int runProgram(const std::string& program, const std::vector<std::string>& args, std::string* output) {
    char tempDir[MAX_PATH];
    char tempFile[MAX_PATH];
    GetTempPathA(MAX_PATH, tempDir);
    // With a unique value of 0, the call creates the file itself. CREATE_ALWAYS then truncates it.
    GetTempFileNameA(tempDir, "tlv", 0, tempFile);
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE out = CreateFileA(tempFile, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE process = spawn(program, args, out);
    // If the program never started, this stays at the DWORD maximum, which becomes -1 as an int.
    DWORD code = static_cast<DWORD>(-1);
    if (process != nullptr) {
        WaitForSingleObject(process, INFINITE);
        GetExitCodeProcess(process, &code);
        CloseHandle(process);
    }
    // The file handle must be closed before DeleteFileA, because it was opened without delete
    // sharing.
    CloseHandle(out);
    if (output != nullptr) *output = readFileOrEmpty(tempFile);
    DeleteFileA(tempFile);
    return static_cast<int>(code);
}

}  // namespace talvern::test
