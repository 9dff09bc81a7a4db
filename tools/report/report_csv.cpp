#include "tools/report/report_csv.h"

#include "tools/report/report_format.h"

std::string CsvHeader()
{
    return "date,connection,address,user,connected,closed,end,excepted,files_uploaded,bytes_uploaded,"
           "files_downloaded,bytes_downloaded,refusals\r\n";
}

std::string CsvField(const std::string &text)
{
    std::string value = text;
    if (!value.empty() && (value[0] == '=' || value[0] == '+' || value[0] == '-' || value[0] == '@' ||
                           value[0] == '\t' || value[0] == '\r'))
        value.insert(value.begin(), '\'');
    if (value.find_first_of(",\"\r\n'") == std::string::npos)
        return value;
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string CsvRow(const Session &s)
{
    static const char *const ends[] = {"closed", "replaced", "open at end of log"};
    std::string row = DateText(s.Started) + "," + std::to_string(s.Connection) + "," + CsvField(s.Address) + "," +
                      CsvField(s.User) + "," + (s.HasConnect ? DateTimeText(s.Started) : "") + "," +
                      (s.End == SessionEnd::Closed ? DateTimeText(s.Closed) : "") + "," +
                      ends[static_cast<int>(s.End)] + "," + (s.Excepted ? "yes" : "no") + "," +
                      std::to_string(s.FilesUploaded) + "," + std::to_string(s.BytesUploaded) + "," +
                      std::to_string(s.FilesDownloaded) + "," + std::to_string(s.BytesDownloaded) + "," +
                      std::to_string(s.Refusals) + "\r\n";
    return row;
}
