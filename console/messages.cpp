/*
 * Turns the outcomes of a conversion into console text and writes it to the byte sink the caller
 * passes in. Variable messages are composed in a temporary fixed_text, whose text goes to
 * platform::write_line within the same full expression, so the view is used before the temporary
 * dies. The prompt and the moved-aside message write to the sink directly instead. Nothing is kept
 * between calls except the sink reference in count_report, so that sink must outlive the report.
 */
#include "console/messages.h"

#include "console/fixed_text.h"
#include "system/error_text.h"
#include "system/terminal.h"

namespace console {

namespace {

// The text in `after` follows the reason with nothing put between, so a caller that passes one
// starts it with its own separator, as in "; the old mesh could not be put back".
void write_failure(base::byte_sink& out, std::string_view what, std::string_view name,
                   std::error_code reason, std::string_view after = {}) noexcept {
    char words[256];
    platform::write_line(
        out, (fixed_text() << what << name << ": "
                           << platform::error_text(reason, words, sizeof words) << after)
                 .text());
}

}  // namespace

void write_prompt(base::byte_sink& out) noexcept {
    // No line end: the name is typed on the same line.
    constexpr std::string_view prompt = "FileName (without .x):";
    out.write(prompt.data(), prompt.size());
}

void write_name_too_long(base::byte_sink& out) noexcept {
    // The limit comes from the constant itself, so the message follows when the constant changes.
    platform::write_line(
        out, (fixed_text() << "Name longer than the " << static_cast<unsigned>(text::max_name_chars)
                           << " characters this tool takes")
                 .text());
}

void write_lone_surrogate(base::byte_sink& out) noexcept {
    platform::write_line(out, "Name is not valid UTF-16 text: a surrogate stands alone");
}

void write_file_not_found(base::byte_sink& out) noexcept {
    platform::write_line(out, "File not found");
}

// The text is a literal and nothing is composed, so this function needs no memory for it.
void write_out_of_memory(base::byte_sink& out) noexcept {
    platform::write_line(out, "Out of memory");
}

void write_writing_out_to(base::byte_sink& out, std::string_view output) noexcept {
    platform::write_line(out, (fixed_text() << "Writing out to: " << output).text());
}

void write_utf16_listing(base::byte_sink& out, std::string_view listing) noexcept {
    platform::write_line(
        out, (fixed_text() << listing << " is UTF-16 text: save it as UTF-8 or ANSI").text());
}

void write_listing_changed(base::byte_sink& out) noexcept {
    platform::write_line(out, "Listing changed while it was read");
}

void write_parsing_complete(base::byte_sink& out) noexcept {
    platform::write_line(out, "Parsing complete");
}

void write_cannot_read(base::byte_sink& out, std::string_view name,
                       std::error_code reason) noexcept {
    write_failure(out, "Cannot read ", name, reason);
}

void write_cannot_write(base::byte_sink& out, std::string_view name,
                        std::error_code reason) noexcept {
    write_failure(out, "Cannot write ", name, reason);
}

void write_cannot_write_old_damaged(base::byte_sink& out, std::string_view name,
                                    std::error_code reason) noexcept {
    // Never as if nothing had changed: the old mesh is no longer there.
    write_failure(out, "Cannot write ", name, reason, "; the old mesh could not be put back");
}

void write_cannot_write_moved_aside(base::byte_sink& out, std::string_view name,
                                    std::error_code reason, std::string_view old_mesh,
                                    std::string_view new_mesh) noexcept {
    // The one message a user needs to find their mesh by: its names go out
    // whole, whatever their length, never through a buffer that cuts them.
    char words[256];
    // Named, not a temporary, because the loop below still reads its text after this statement
    // ends.
    const fixed_text head = fixed_text() << "Cannot write " << name << ": "
                                         << platform::error_text(reason, words, sizeof words)
                                         << "; the old mesh is now ";
    // The pieces are views, written in this order without being joined; the last one ends the
    // line, as write_line is not used here.
    for (const std::string_view piece :
         {head.text(), old_mesh, std::string_view(" and the new one "), new_mesh,
          std::string_view("\n")})
        out.write(piece.data(), piece.size());
}

// With part `vertices`, done 3 and expected 8, the line reads "Listing ends early: 3 of 8
// vertices". The two missing-count cases leave `done` and `expected` unread.
void write_listing_ended(base::byte_sink& out, const kernels::pass_outcome& outcome) noexcept {
    fixed_text text;
    text << "Listing ends early: ";
    // There is no default: a part without a case here would print only the opening words.
    switch (outcome.part) {
        case kernels::listing_part::vertex_count:
            text << "no vertex count";
            break;
        case kernels::listing_part::vertices:
            text << outcome.done << " of " << outcome.expected << " vertices";
            break;
        case kernels::listing_part::face_count:
            text << "no face count";
            break;
        case kernels::listing_part::faces:
            text << outcome.done << " of " << outcome.expected << " faces";
            break;
    }
    platform::write_line(out, text.text());
}

// The fuzz target compares this line and the face line byte for byte with its model's console
// text, so a change of wording must hold there too.
void count_report::vertex_count(mesh::count vertices) noexcept {
    platform::write_line(out_, (fixed_text() << vertices << " verticies").text());
}

void count_report::face_count(mesh::count faces) noexcept {
    platform::write_line(out_, (fixed_text() << faces << " polygons").text());
}

}  // namespace console
