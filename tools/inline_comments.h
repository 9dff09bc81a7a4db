// Text after a value that was meant as a comment. Profile files know
// comments only on lines of their own, so the hook takes such text as part
// of the value: a reply clients see, or the name of the log file.
#ifndef TAVIKCTL_INLINE_COMMENTS_H
#define TAVIKCTL_INLINE_COMMENTS_H

#include <string>

enum ValueKind { ReplyText, FilePath };

// Where the comment that seems meant begins, or std::string::npos. In any
// text a "#" that stands as a word of its own ("Closed. # reword", not "desk
// #5"); in a path also a ";" or "#" after a blank ("act.log ; one per server").
size_t InlineCommentStart(const std::string &value, ValueKind kind);

#endif
