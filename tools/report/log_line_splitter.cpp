#include "tools/report/log_line_splitter.h"

#include <cstring>

#include "tools/report/activity_log_line.h"

namespace {

bool BeginsLikeLine(std::string_view text)
{
    LogLine line;
    std::size_t start = 0;
    return ParseLinePrefix(text, &line, &start);
}

// Where a second line begins inside text (a line cut short by another), or npos.
std::size_t EmbeddedLineStart(std::string_view text, std::size_t from)
{
    while (from < text.size()) {
        const void *found = std::memchr(text.data() + from, '[', text.size() - from);
        if (!found)
            return std::string_view::npos;
        std::size_t at = static_cast<const char *>(found) - text.data();
        if (BeginsLikeLine(text.substr(at)))
            return at;
        from = at + 1;
    }
    return std::string_view::npos;
}

}  // namespace

void LogLineSplitter::Feed(const char *data, std::size_t size)
{
    while (size > 0) {
        const char *feed = static_cast<const char *>(std::memchr(data, '\n', size));
        std::size_t length = feed ? static_cast<std::size_t>(feed - data) : size;
        if (!pieceTooLong_) {
            if (piece_.size() + length > MaximumLine) {
                pieceTooLong_ = true;
                piece_.clear();
            } else {
                piece_.append(data, length);
            }
        }
        if (!feed)
            return;
        if (pieceTooLong_) {
            FlushPending(!pendingTooLong_);
            skipped_++;
            pieceTooLong_ = false;
        } else {
            Piece(piece_);
        }
        piece_.clear();
        data += length + 1;
        size -= length + 1;
    }
}

void LogLineSplitter::Finish()
{
    if (pieceTooLong_ || !piece_.empty()) {
        // An unfinished last line, perhaps still being written: never read,
        // since a cut name or size would read as another.
        // One cut within its own prefix still begins with "[": a line of its own.
        if (!pieceTooLong_ && piece_[0] != '[' && !BeginsLikeLine(piece_) && pendingPieces_ > 0) {
            pendingPieces_++;
            FlushPending(false);
        } else {
            FlushPending(!pendingTooLong_);
            skipped_++;
        }
    }
    FlushPending(!pendingTooLong_);
    piece_.clear();
    pieceTooLong_ = false;
}

void LogLineSplitter::Piece(std::string_view piece)
{
    if (!piece.empty() && piece.back() == '\r')
        piece.remove_suffix(1);
    // The file's own line end is CR LF; a CR before it came from the text.
    const char *joiner = "\n";
    if (!piece.empty() && piece.back() == '\r') {
        piece.remove_suffix(1);
        joiner = "\r\n";
    }
    if (piece.empty() && joiner[0] == '\n') {
        // The empty line after a write-failure notice, or a blank line: nothing to read.
        FlushPending(!pendingTooLong_);
        return;
    }
    if (BeginsLikeLine(piece)) {
        FlushPending(!pendingTooLong_);
        StartPending(piece);
    } else if (pendingPieces_ > 0) {
        std::size_t cut = EmbeddedLineStart(piece, 0);
        if (cut != std::string_view::npos) {
            pendingPieces_++;
            FlushPending(false);
            StartPending(piece.substr(cut));
        } else {
            pendingPieces_++;
            if (!pendingTooLong_ && pending_.size() + std::strlen(joiner_) + piece.size() <= MaximumLine) {
                pending_ += joiner_;
                pending_.append(piece.data(), piece.size());
            } else {
                pendingTooLong_ = true;
                pending_.clear();
            }
        }
    } else {
        std::size_t cut = EmbeddedLineStart(piece, 0);
        if (cut == std::string_view::npos) {
            if (!sink_(piece))
                skipped_++;
        } else {
            skipped_++;
            StartPending(piece.substr(cut));
        }
    }
    joiner_ = joiner;
}

void LogLineSplitter::StartPending(std::string_view piece)
{
    // A line cut short by another: the text of the first stops where the
    // second begins, and is not read.
    std::size_t cut = EmbeddedLineStart(piece, 1);
    while (cut != std::string_view::npos) {
        skipped_++;
        piece.remove_prefix(cut);
        cut = EmbeddedLineStart(piece, 1);
    }
    pending_.assign(piece.data(), piece.size());
    firstPiece_ = piece.size();
    pendingPieces_ = 1;
    pendingTooLong_ = false;
}

void LogLineSplitter::FlushPending(bool complete)
{
    if (pendingPieces_ == 0)
        return;
    if (!complete || pendingTooLong_) {
        skipped_ += pendingPieces_;
    } else if (!sink_(pending_)) {
        // Text of another writer after a line of the hook's: that line alone.
        if (pendingPieces_ > 1 && sink_(std::string_view(pending_).substr(0, firstPiece_)))
            skipped_ += pendingPieces_ - 1;
        else
            skipped_ += pendingPieces_;
    }
    pending_.clear();
    pendingPieces_ = 0;
    pendingTooLong_ = false;
}
