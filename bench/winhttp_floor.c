/* The floor for an update's download on Windows (run under Wine): WinHTTP
 * and nothing else. One GET of URL, WinHttpReadData into one 1 MiB buffer
 * until the body ends, each piece written to FILE as it comes; no time
 * limits, no size cap, no redirects. Then, when given, COMMAND is started
 * with its standard input and output on pipes, as the update starts the
 * digest check: its input gets one line and is closed, its output is read
 * to the end, and it is waited for.
 *
 *   winhttp_floor.exe URL FILE [COMMAND] */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>
#include <winhttp.h>

#define BUFFER_SIZE (1u << 20)

static int failed(const char* what) {
  fprintf(stderr, "winhttp_floor: %s failed (%lu)\n", what, GetLastError());
  return 1;
}

static int download(const wchar_t* url, const wchar_t* file) {
  URL_COMPONENTS parts = {0};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = (DWORD)-1;
  parts.dwUrlPathLength = (DWORD)-1;
  if (!WinHttpCrackUrl(url, 0, 0, &parts)) return failed("WinHttpCrackUrl");
  wchar_t host[256];
  if (parts.dwHostNameLength >= 256) return failed("the host name");
  memcpy(host, parts.lpszHostName, parts.dwHostNameLength * sizeof(wchar_t));
  host[parts.dwHostNameLength] = 0;
  HINTERNET session = WinHttpOpen(L"winhttp_floor", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
  HINTERNET connection = session ? WinHttpConnect(session, host, parts.nPort, 0) : NULL;
  HINTERNET request = connection ? WinHttpOpenRequest(connection, L"GET", parts.lpszUrlPath, NULL, WINHTTP_NO_REFERER,
                                                      WINHTTP_DEFAULT_ACCEPT_TYPES, 0)
                                 : NULL;
  if (!request) return failed("opening the request");
  if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(request, NULL)) {
    return failed("the request");
  }
  HANDLE out = CreateFileW(file, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (out == INVALID_HANDLE_VALUE) return failed("CreateFileW");
  char* buffer = malloc(BUFFER_SIZE);
  for (;;) {
    DWORD got = 0, written = 0;
    if (!WinHttpReadData(request, buffer, BUFFER_SIZE, &got)) return failed("WinHttpReadData");
    if (got == 0) break;
    if (!WriteFile(out, buffer, got, &written, NULL) || written != got) return failed("WriteFile");
  }
  free(buffer);
  CloseHandle(out);
  WinHttpCloseHandle(request);
  WinHttpCloseHandle(connection);
  WinHttpCloseHandle(session);
  return 0;
}

static int run(wchar_t* command) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
  HANDLE in_read, in_write, out_read, out_write;
  if (!CreatePipe(&in_read, &in_write, &inherit, 0) || !CreatePipe(&out_read, &out_write, &inherit, 0)) {
    return failed("CreatePipe");
  }
  SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup = {0};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_read;
  startup.hStdOutput = out_write;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process;
  if (!CreateProcessW(NULL, command, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
    return failed("CreateProcessW");
  }
  CloseHandle(in_read);
  CloseHandle(out_write);
  DWORD count;
  WriteFile(in_write, "\r\n", 2, &count, NULL);
  CloseHandle(in_write);
  char text[4096];
  while (ReadFile(out_read, text, sizeof text, &count, NULL) && count > 0) {
  }
  CloseHandle(out_read);
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 0;
}

int wmain(int argc, wchar_t** argv) {
  if (argc != 3 && argc != 4) {
    fprintf(stderr, "usage: winhttp_floor URL FILE [COMMAND]\n");
    return 2;
  }
  if (download(argv[1], argv[2]) != 0) return 1;
  return argc == 4 ? run(argv[3]) : 0;
}
