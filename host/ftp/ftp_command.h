// The host's FTP commands: "ftp" serves, "ftp-account" writes an account.
#pragma once

int RunFtpServer(int argc, char **argv);   // argv[1] is "ftp"
int RunFtpAccount(int argc, char **argv);  // argv[1] is "ftp-account"
