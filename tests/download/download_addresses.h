// Links the hand-offs take and links they refuse, shared by the browser and the
// download-tool tests.
#pragma once

namespace quillon::test {

// Each is handed on exactly as written (UTF-8).
inline const char* const kDownloadAddresses[] = {
    "http://example.com/file.zip", "HTTPS://example.com/a", "Ftp://ftp.example.cn/pub/x.iso",
    "hTTp://127.0.0.1:8080/a;touch pwned;b/$(id)", " http://h/a b ",
    "http://例子.cn/文件 名.rar?q=中文&x=|<>*", "https://user@host/",
    // A download tool's own links, by the address inside them.
    "thunder://QUFodHRwOi8vYS9iWlo=",                               // AAhttp://a/bZZ
    "qqdl://aHR0cDovL2V4YW1wbGUuY29tL3Euemlw",                      // http://example.com/q.zip
    "Flashget://W0ZMQVNIR0VUXWZ0cDovL2gveC5pc29bRkxBU0hHRVRd&123",  // [FLASHGET]ftp://h/x.iso[FLASHGET]
};

// Not an http, https or ftp address with a host.
inline const char* const kNotDownloadAddresses[] = {
    "javascript:alert(1)",
    "JavaScript://%0Aalert(1)",
    "file:///etc/passwd",
    " file:///etc/passwd",
    "/etc/passwd",
    "../secret.txt",
    "mailto:a@example.com",
    "data:text/html,<script>alert(1)</script>",
    "thunder://QUFqYXZhc2NyaXB0OmFsZXJ0KDEpWlo=",  // AAjavascript:alert(1)ZZ
    "thunder://QUFmaWxlOi8vL2V0Yy9wYXNzd2RaWg==",  // AAfile:///etc/passwdZZ
    "thunder://aHR0cDovL2V4YW1wbGUuY29tL3Euemlw",  // no AA...ZZ wrapper
    "thunder://",
    "qqdl://amF2YXNjcmlwdDphbGVydCgxKQ==",  // javascript:alert(1)
    "ftps://example.com/x",
    "httpx://example.com/",
    "http:/example.com/x",
    "http:example.com",
    "http://",
    "http:///etc/passwd",
    "http://\\\\server\\share",
    "http://?x",
    "\thttp://example.com/",
    "ｈｔｔｐ://example.com/",  // full-width letters
    "example.com/file.zip",
    "-not-an-option",
    "",
    "   ",
};

}  // namespace quillon::test
