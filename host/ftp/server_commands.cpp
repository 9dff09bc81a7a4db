// What a client asks of the server itself, before or after logging in:
// SYST, FEAT and NOOP, and the TLS commands it does not offer. HELP, which
// lists the command table, is beside the table in ftp_session.cpp.
#include "host/ftp/ftp_session.h"

void FtpSession::onSyst(const std::string &)
{
    reply("215 UNIX Type: L8");
}

// No UTF8: names are in the server's ANSI code page.
void FtpSession::onFeat(const std::string &)
{
    reply("211-Features:\r\n EPSV\r\n PASV\r\n SIZE\r\n MDTM\r\n MFMT\r\n " + MlstFeature(facts_) +
          "\r\n REST STREAM\r\n TVFS\r\n211 End");
}

void FtpSession::onNoop(const std::string &)
{
    reply("200 OK.");
}

void FtpSession::onNotImplemented(const std::string &)
{
    reply("502 Command not implemented.");
}
