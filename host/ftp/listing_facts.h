// Machine-readable listings (MLSD, MLST): an entry's facts in the form
// clients parse, and the facts a client chose with OPTS MLST.
#pragma once

#include <cstdint>
#include <string>
#include "host/ftp/ftp_replies.h"

enum Fact : unsigned { FactType = 1, FactSize = 2, FactModify = 4 };
const unsigned AllFacts = FactType | FactSize | FactModify;

enum class EntryKind {
    File,
    Folder,
    ListedFolder,  // the folder an MLSD lists: "cdir"
    ParentFolder   // its parent: "pdir"
};

// "type=file;size=5;modify=20261208090507; name": the facts chosen, each
// ending in ';', then one space and the name. Folders have no size fact.
std::string FactsLine(EntryKind kind, uint64_t size, const FileStamp &stamp, const std::string &name,
                      unsigned facts);

// FEAT's line, "MLST type*;size*;modify*;", a '*' marking each fact chosen.
std::string MlstFeature(unsigned facts);

// The argument of OPTS MLST: fact names, each ending in ';', in any case.
// Names the server does not know are left out, as clients expect.
unsigned ParseFactSelection(const std::string &names);

// "type;size;": the facts chosen, for the reply to OPTS MLST.
std::string FactNames(unsigned facts);
