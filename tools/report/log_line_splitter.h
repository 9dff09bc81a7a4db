// Cuts the bytes of an activity log, fed in chunks of any size, into the
// lines the hook wrote. A line feed inside a user or file name breaks a line
// in the file (CR CR LF where the name held CR LF); the pieces after it do
// not begin like a line, so they are joined back. What is left of a line
// that another line cut short, an unfinished last line and a line too long
// to be the hook's are handed on as incomplete, to be skipped.
#ifndef TAVIKCTL_REPORT_LOG_LINE_SPLITTER_H
#define TAVIKCTL_REPORT_LOG_LINE_SPLITTER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class LogLineSplitter {
public:
    // A line without its line end; true when the reader understood it.
    using LineSink = std::function<bool(std::string_view text)>;

    // Longer than any line the hook writes (two texts of 1023 characters
    // and a template): past this, a line is skipped and memory stays bounded.
    static constexpr std::size_t MaximumLine = 16384;

    explicit LogLineSplitter(LineSink sink) : sink_(std::move(sink)) {}

    void Feed(const char *data, std::size_t size);
    // The end of the file: a last line without its line end is unfinished.
    void Finish();

    // Lines of the file not understood, torn, unfinished or too long.
    std::uint64_t Skipped() const { return skipped_; }

private:
    void Piece(std::string_view piece);
    void FlushPending(bool complete);
    void StartPending(std::string_view piece);

    LineSink sink_;
    std::string piece_;  // the physical line being read
    bool pieceTooLong_ = false;
    std::string pending_;  // the logical line, which the next piece may continue
    unsigned pendingPieces_ = 0;
    std::size_t firstPiece_ = 0;  // the length of the pending line's own piece
    bool pendingTooLong_ = false;
    const char *joiner_ = "\n";  // what the line break in the file stood for
    std::uint64_t skipped_ = 0;
};

#endif
