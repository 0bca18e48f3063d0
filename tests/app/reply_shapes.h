// Replies of the information API that fill the boxes in different shapes (values
// missing, null, lists too short, large numbers), with the boxes and log lines each
// must give. The window test and the quillon-cli lookup test serve the same table.
#pragma once

#include <string>
#include <vector>

namespace quillon::test {

struct ReplyShape {
    std::string code;  // the pickup code that a test server answers with the reply
    std::string reply;
    std::vector<std::string> boxes;  // Text3(0) to Text3(4) after the lookup
};

// A full reply, for the lookup before each shape.
inline const ReplyShape kFullReply = {
    "full000001",
    R"({"State":true,"FileName":"full.zip","Sha1":"F1","DownloadUrl":[{"Url":"t1"},{"Url":"n1"},{"Url":"b1"}]})",
    {"full.zip", "F1", "t1", "n1", "b1"}};

inline const std::vector<ReplyShape> kReplyShapes = {
    {"nullname01",
     R"({"State":true,"FileName":null,"Sha1":"AB","DownloadUrl":[{"Url":"u1"},{"Url":"u2"},{"Url":"u3"}]})",
     {"", "AB", "u1", "u2", "u3"}},
    {"noname0001",
     R"({"State":true,"Sha1":"CD","DownloadUrl":[{"Url":"only"}]})",
     {"", "CD", "only", "", ""}},
    {"nourl00001",
     R"({"State":true,"FileName":"f","Sha1":"E","DownloadUrl":[{"x":1},{"Url":"u2"},{"Name":"n"}]})",
     {"f", "E", "", "u2", ""}},
    {"nolinks001", R"({"State":true,"FileName":"g","Sha1":"G"})", {"g", "G", "", "", ""}},
    {"nulllinks1",
     R"({"State":true,"FileName":"h","Sha1":null,"DownloadUrl":null})",
     {"h", "", "", "", ""}},
    {"twolinks01",
     R"({"State":true,"FileName":"i","Sha1":"I","DownloadUrl":[{"Url":"t2"},{"Url":"n2"}]})",
     {"i", "I", "t2", "n2", ""}},
    {"bigsize001",
     R"({"State":true,"FileName":"big.iso","FileSize":4294967296,"Sha1":"J","DownloadUrl":[{"Url":"t3"},{"Url":"n3"},{"Url":"b3"}]})",
     {"big.iso", "J", "t3", "n3", "b3"}},
};

// The five log lines that report boxes: the links say "无" when their box is empty.
inline std::vector<std::string> FilledLogLines(const std::vector<std::string>& boxes) {
    const char* labels[] = {"取得文件名：", "取得SHA-1值：", "取得电信链接：", "取得网通链接：",
                            "取得备份链接："};
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < 5; ++i)
        lines.push_back(labels[i] + (i >= 2 && boxes[i].empty() ? std::string("无") : boxes[i]));
    return lines;
}

}  // namespace quillon::test
