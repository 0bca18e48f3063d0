// What the lookup's fronts show, written once so that the window's log and
// `quillon-cli lookup` say the same: the log texts, the boxes' titles, and a log line
// with its time of day.
#pragma once

#include <string>
#include <string_view>

namespace quillon::lookup {

inline constexpr std::u16string_view kEnterCodeLog = u"请输入有效提取码或者115网盘链接...";
inline constexpr std::u16string_view kTryingLog = u"尝试提取码：";  // then the code
inline constexpr std::u16string_view kStartingLog = u"开始解析...";
inline constexpr std::u16string_view kParseErrorsTitle = u"解析出错";  // the box shows the errors
inline constexpr std::u16string_view kParseErrorsLog = u"解析JSON数据出错...";
inline constexpr std::u16string_view kRefusedTitle = u"错误";
inline constexpr std::u16string_view kRefusedLabel = u"出错信息：";  // then the service's message
inline constexpr std::u16string_view kRefusedLog =
    u"解析地址失败，可能是由于提取码错误或者未接入互联网...";
// The lines that report the five result boxes (file name, SHA-1, the three links),
// each followed by its box; an empty link box is reported as kNoLinkLog.
inline constexpr std::u16string_view kBoxLogs[5] = {
    u"取得文件名：", u"取得SHA-1值：", u"取得电信链接：", u"取得网通链接：", u"取得备份链接："};
inline constexpr std::u16string_view kNoLinkLog = u"无";

// The time of day as the log shows it (the locale's time format, LC_TIME), and a
// whole log line: time, two spaces, text.
std::u16string TimeOfDayText();
std::u16string LogLine(std::u16string_view strD);

}  // namespace quillon::lookup
