/*
 * Turns a session into one line of comma-separated text. CsvRow renders the fixed columns in the
 * order CsvHeader names them and passes the address and the user through CsvField; nothing is kept
 * between calls.
 */
#include "tools/report/report_csv.h"

#include "tools/report/report_format.h"

std::string CsvHeader()
{
    return "date,connection,address,user,connected,closed,end,excepted,files_uploaded,bytes_uploaded,"
           "files_downloaded,bytes_downloaded,refusals,refusals_total,refusals_upload,refusals_download,"
           "user_refusals_total,user_refusals_upload,user_refusals_download\r\n";
}

std::string CsvField(const std::string &text)
{
    // Escaped first: a tab or CR that would start a formula is then text too.
    std::string value = VisibleText(text);
    // The apostrophe goes in before the quoting test below, which lists it too, so a guarded value
    // is quoted as well: =A1 becomes "'=A1".
    if (!value.empty() && (value[0] == '=' || value[0] == '+' || value[0] == '-' || value[0] == '@'))
        value.insert(value.begin(), '\'');
    if (value.find_first_of(",\"'") == std::string::npos)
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
    // Indexed by the numeric value of SessionEnd, so the words must stay in the order of that
    // enum.
    static const char *const ends[] = {"closed", "replaced", "open at end of log"};
    // A column added here needs its name at the same place in CsvHeader. A session without a
    // connect line leaves the connected field empty, yet its date still comes from Started.
    std::string row = DateText(s.Started) + "," + std::to_string(s.Connection) + "," + CsvField(s.Address) + "," +
                      CsvField(s.User) + "," + (s.HasConnect ? DateTimeText(s.Started) : "") + "," +
                      (s.End == SessionEnd::Closed ? DateTimeText(s.Closed) : "") + "," +
                      ends[static_cast<int>(s.End)] + "," + (s.Excepted ? "yes" : "no") + "," +
                      std::to_string(s.FilesUploaded) + "," + std::to_string(s.BytesUploaded) + "," +
                      std::to_string(s.FilesDownloaded) + "," + std::to_string(s.BytesDownloaded) + "," +
                      std::to_string(s.Refusals) + "," + std::to_string(s.RefusalsBy[0]) + "," +
                      std::to_string(s.RefusalsBy[1]) + "," + std::to_string(s.RefusalsBy[2]) + "," +
                      std::to_string(s.UserRefusalsBy[0]) + "," + std::to_string(s.UserRefusalsBy[1]) + "," +
                      std::to_string(s.UserRefusalsBy[2]) + "\r\n";
    return row;
}
