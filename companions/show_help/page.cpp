/*
 * Reads an HTML help page and reduces it to plain text, a title, a list of links and a list of
 * named offsets into that text. load_page reads the file and hands its contents to parse_page,
 * which walks the HTML once from left to right and feeds text runs and tag events to a Builder.
 * The Builder keeps the output together with the pending blank, the open heading and the open
 * link, so the result depends on the order of the calls. parse_page closes a link or heading still
 * open before it takes the finished text. Links to this same page leave the parser with an empty
 * path, which load_page then fills in.
 */
#include "page.hpp"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

namespace show_help {

namespace {

// The result has the same length as the input, so a position found in the lowered copy also fits
// the original; attribute() relies on that.
std::string lower(std::string s) {
    // tolower is undefined for negative values, which a plain char above 127 may be, hence the
    // cast.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// "&amp;" and friends; an unknown entity stays as written.
std::string decode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] != '&') {
            out += s[i];
            continue;
        }
        // The distance limit keeps a bare '&' from pairing with a semicolon far along in the text.
        // For "&amp;" the distance is 4.
        const size_t end = s.find(';', i);
        if (end == std::string::npos || end - i > 10) {
            out += s[i];
            continue;
        }
        const std::string name = s.substr(i + 1, end - i - 1);
        std::string value;
        if (name == "amp")
            value = "&";
        else if (name == "lt")
            value = "<";
        else if (name == "gt")
            value = ">";
        else if (name == "quot")
            value = "\"";
        else if (name == "apos")
            value = "'";
        else if (name == "nbsp")
            value = " ";
        else if (name.size() > 1 && name[0] == '#') {
            // For "&#x41;" the name is "#x41", so the digits start at index 2 and give 65, 'A'; a
            // decimal number starts at index 1.
            const long code = name[1] == 'x' || name[1] == 'X'
                                  ? std::strtol(name.c_str() + 2, nullptr, 16)
                                  : std::strtol(name.c_str() + 1, nullptr, 10);
            // Codes outside 1 to 127 leave the value empty, so "&#233;" stays as written. The 0
            // that strtol returns when there are no digits ends up there too.
            if (code > 0 && code < 128) value = std::string(1, char(code));
        }
        // Copies just the '&'; the loop then carries on with the character after it, so the rest
        // of the unknown entity is copied in turn.
        if (value.empty()) {
            out += s[i];
            continue;
        }
        out += value;
        // Stops on the ';', which the loop's increment steps over. Decoded output is not scanned
        // again: "&amp;lt;" becomes "&lt;", not "<".
        i = end;
    }
    return out;
}

// The value of an attribute in a tag's text ("a href=x"), "" when absent.
std::string attribute(const std::string& tag, const std::string& name) {
    // Names are matched in the lowered copy, while values are cut from the original tag to keep
    // their case.
    const std::string low = lower(tag);
    size_t at = 0;
    while ((at = low.find(name, at)) != std::string::npos) {
        // A match counts when blank space precedes it and '=' follows, so looking for "id" passes
        // over "width=" and "data-id=".
        const bool starts = at > 0 && std::isspace(static_cast<unsigned char>(low[at - 1]));
        size_t p = at + name.size();
        while (p < low.size() && std::isspace(static_cast<unsigned char>(low[p]))) p++;
        if (!starts || p >= low.size() || low[p] != '=') {
            at++;
            continue;
        }
        p++;
        while (p < tag.size() && std::isspace(static_cast<unsigned char>(tag[p]))) p++;
        // A quoted value may hold blanks and runs to the same kind of quote, or to the end of the
        // tag when that quote is absent.
        if (p < tag.size() && (tag[p] == '"' || tag[p] == '\'')) {
            const size_t end = tag.find(tag[p], p + 1);
            return decode(
                tag.substr(p + 1, end == std::string::npos ? std::string::npos : end - p - 1));
        }
        size_t end = p;
        while (end < tag.size() && !std::isspace(static_cast<unsigned char>(tag[end]))) end++;
        return decode(tag.substr(p, end - p));
    }
    return "";
}

// stat follows symbolic links, so a link to a regular file passes while a directory does not.
bool is_file(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The link's page when it is a file inside the help folder.
std::string local_target(std::string href, const std::string& page_dir,
                         const std::string& help_dir) {
    href = href.substr(0, href.find('#'));
    // An empty rest means there was nothing but a fragment. A colon is taken as the sign of a URL
    // scheme, so a file name containing one is refused as well.
    if (href.empty() || href.find(':') != std::string::npos) return "";
    const std::string joined = href[0] == '/' ? href : page_dir + "/" + href;
    char real[PATH_MAX], folder[PATH_MAX];
    // realpath removes ".." and symbolic links, so the comparison below is between real locations.
    // It fails for a file that does not exist, which turns a link to a missing page into "".
    if (!::realpath(joined.c_str(), real) || !::realpath(help_dir.c_str(), folder)) return "";
    const std::string r = real, f = folder;
    // The '/' after the prefix matters: "/help2/x.html" begins with "/help" but is not inside it.
    if (r.compare(0, f.size(), f) != 0 || r.size() <= f.size() || r[f.size()] != '/') return "";
    return is_file(r) ? r : "";
}

// Collects the page's text as it is parsed. A blank is held back until a visible character
// follows, so it disappears at line ends, and while a heading or link is open its characters are
// copied aside as well.
class Builder {
  public:
    // Text of the page body, blanks folded as a browser folds them.
    void text(const std::string& raw) {
        for (char c : decode(raw)) {
            if (std::isspace(static_cast<unsigned char>(c))) {
                // The flag outlives the call, so the blank in "run <b>one</b>" survives the tag.
                // Blanks at the start of the text or of a line are dropped.
                pending_blank_ = !out_.empty() && out_.back() != '\n';
                continue;
            }
            if (pending_blank_) add(' ');
            pending_blank_ = false;
            add(c);
        }
    }
    void line_break() {
        pending_blank_ = false;
        out_ += '\n';
    }
    // Ends the current line and leaves one empty line before what follows.
    void block() {
        pending_blank_ = false;
        while (!out_.empty() && out_.back() == ' ') out_.pop_back();
        // Nothing is added at the very start, so the page does not open with empty lines. Later
        // calls top up to two newlines, which makes a repeated call harmless: "a" becomes "a\n\n"
        // and then stays so.
        if (out_.empty()) return;
        if (out_.back() != '\n') out_ += '\n';
        if (out_.size() < 2 || out_[out_.size() - 2] != '\n') out_ += '\n';
    }
    void start_heading(int level) {
        block();
        heading_ = level;
        heading_text_.clear();
    }
    void end_heading() {
        // Also lets parse_page call this at the end of the page whether or not a heading is open.
        if (!heading_) return;
        while (!heading_text_.empty() && heading_text_.back() == ' ') heading_text_.pop_back();
        heading_text_.erase(0,
                            std::min(heading_text_.size(), heading_text_.find_first_not_of(' ')));
        while (!out_.empty() && out_.back() == ' ') out_.pop_back();
        out_ += '\n';
        // The underline is as long as the trimmed heading in bytes: "Buttons" gets seven dashes.
        // It goes straight to out_, bypassing add(), so it enters neither the heading's nor a
        // link's text.
        out_ += std::string(heading_text_.size(), heading_ == 1 ? '=' : '-');
        heading_ = 0;
        block();
    }
    void list_item() {
        pending_blank_ = false;
        while (!out_.empty() && out_.back() == ' ') out_.pop_back();
        // Ends the current line without leaving an empty one, so successive items stay together.
        if (!out_.empty() && out_.back() != '\n') out_ += '\n';
        out_ += "  * ";
    }
    // A link with neither target nor anchor is shown as text only.
    void start_link(std::string target, std::string anchor, bool followed) {
        link_ = true;
        link_text_.clear();
        link_target_ = std::move(target);
        link_anchor_ = std::move(anchor);
        link_followed_ = followed;
    }
    void end_link(std::vector<Link>& links) {
        // An <a> without an href opens no link, yet its closing tag still arrives here.
        if (!link_) return;
        link_ = false;
        while (!link_text_.empty() && link_text_.back() == ' ') link_text_.pop_back();
        // A blank pending before the link is written after start_link, so the collected text can
        // start with one. For all-blank text the search gives npos, and min() turns that into the
        // full length.
        link_text_.erase(0, std::min(link_text_.size(), link_text_.find_first_not_of(' ')));
        if (link_followed_) links.push_back({link_text_, link_target_, link_anchor_});
    }
    // Where the next text lands: after a pending blank.
    size_t offset() const { return out_.size() + (pending_blank_ ? 1 : 0); }
    // Trims trailing newlines and blanks, then adds one newline; a page without text yields "\n".
    std::string done() {
        while (!out_.empty() && (out_.back() == '\n' || out_.back() == ' ')) out_.pop_back();
        return out_ + "\n";
    }

  private:
    // Page characters and folded blanks pass through here, so a link inside a heading feeds both
    // copies at once.
    void add(char c) {
        out_ += c;
        if (heading_) heading_text_ += c;
        if (link_) link_text_ += c;
    }
    std::string out_;
    bool pending_blank_ = false;
    // Level of the open heading, 1 to 6, or 0 when none is open.
    int heading_ = 0;
    std::string heading_text_;
    bool link_ = false, link_followed_ = false;
    std::string link_text_, link_target_, link_anchor_;
};

}  // namespace

size_t Page::anchor_offset(const std::string& name) const {
    // With duplicate names the first in page order wins; the comparison is case-sensitive.
    for (const Anchor& a : anchors)
        if (a.name == name) return a.offset;
    return std::string::npos;
}

Page parse_page(const std::string& html, const std::string& page_dir, const std::string& help_dir) {
    Page page;
    Builder b;
    bool in_title = false, skipping = false, preformatted = false;
    std::string skip_until;
    size_t i = 0;
    while (i < html.size()) {
        if (html[i] != '<') {
            const size_t next = html.find('<', i);
            const std::string run =
                html.substr(i, next == std::string::npos ? std::string::npos : next - i);
            i = next == std::string::npos ? html.size() : next;
            if (skipping) continue;
            if (in_title) {
                page.title += decode(run);
            } else if (preformatted) {
                // Newlines become line breaks here, where text() would fold them into a blank.
                for (char c : decode(run)) c == '\n' ? b.line_break() : b.text(std::string(1, c));
            } else {
                b.text(run);
            }
            continue;
        }
        // Tested before ordinary tags because a comment may contain '>' itself. One that is never
        // closed swallows the rest of the page.
        if (html.compare(i, 4, "<!--") == 0) {
            const size_t end = html.find("-->", i + 4);
            i = end == std::string::npos ? html.size() : end + 3;
            continue;
        }
        const size_t end = html.find('>', i);
        if (end == std::string::npos) break;
        const std::string tag = html.substr(i + 1, end - i - 1);
        // Moved on before the tag is handled, so the continue statements below cannot loop on it.
        i = end + 1;
        const bool closing = !tag.empty() && tag[0] == '/';
        std::string name = lower(tag.substr(closing ? 1 : 0));
        // Cuts "a href=x" to "a" and "br/" to "br". The leading slash of a closing tag is already
        // gone, or the name would come out empty.
        name = name.substr(0, name.find_first_of(" \t\r\n/"));
        if (skipping) {
            // Tags inside a script or style are ignored until its own closing tag, so a "<h1>" in
            // a script string starts no heading.
            if (closing && name == skip_until) skipping = false;
            continue;
        }
        if (!closing) {
            // An element's id, or an <a name>, marks a place links can reach;
            // a heading's starts at its text.
            std::string id = attribute(tag, "id");
            if (id.empty() && name == "a") id = attribute(tag, "name");
            const bool heading =
                name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
            // Must come before the offset is taken: starting the heading can add newlines, and the
            // anchor has to point past them.
            if (heading) b.start_heading(name[1] - '0');
            if (!id.empty()) page.anchors.push_back({id, b.offset()});
            if (heading) continue;
        }
        if (!closing && (name == "script" || name == "style")) {
            skipping = true;
            skip_until = name;
        } else if (name == "title") {
            in_title = !closing;
        } else if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
            closing ? b.end_heading() : b.start_heading(name[1] - '0');
        } else if (name == "p" || name == "div" || name == "table" || name == "ul" ||
                   name == "ol" || name == "dl" || name == "blockquote" || name == "hr") {
            // Opening and closing tags both end up here; since block() does not add up, "</p><p>"
            // leaves a single empty line.
            b.block();
        } else if (name == "pre") {
            b.block();
            preformatted = !closing;
        } else if (name == "br" || name == "tr" || name == "dt" || name == "dd") {
            if (!closing) b.line_break();
        } else if (name == "li") {
            if (!closing) b.list_item();
        } else if (name == "a") {
            if (closing)
                b.end_link(page.links);
            else if (const std::string href = attribute(tag, "href"); !href.empty()) {
                // "Other.html#part" splits at 10 into the file and the anchor "part". "#part"
                // splits at 0 and is followed with an empty target, meaning this page.
                const size_t hash = href.find('#');
                std::string anchor = hash == std::string::npos ? "" : href.substr(hash + 1);
                if (hash == 0) {
                    b.start_link("", std::move(anchor), true);
                } else {
                    std::string target = local_target(href, page_dir, help_dir);
                    const bool followed = !target.empty();
                    b.start_link(std::move(target), std::move(anchor), followed);
                }
            }
        }
    }
    // Closes what the page left open. This has to precede done(), because ending a heading still
    // appends its underline.
    b.end_link(page.links);
    b.end_heading();
    page.text = b.done();
    std::string title;
    // Folds blanks across the whole title, so " Queue\n Manager " becomes "Queue Manager".
    for (char c : page.title) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!title.empty() && title.back() != ' ') title += ' ';
        } else {
            title += c;
        }
    }
    while (!title.empty() && title.back() == ' ') title.pop_back();
    page.title = title;
    return page;
}

bool load_page(const std::string& path, const std::string& help_dir, Page* page,
               std::string* error) {
    if (!is_file(path)) {
        *error = "cannot read " + path + ": " +
                 (errno == 0 ? std::string("not a file") : std::strerror(errno));
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::ostringstream all;
    all << in.rdbuf();
    const size_t slash = path.rfind('/');
    // A file directly under the root, such as "/Page.html", gives an empty folder here, which is
    // passed on as "/".
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    *page = parse_page(all.str(), dir.empty() ? "/" : dir, help_dir);
    // Uses the path as the caller gave it, so following such a link opens the same file again.
    for (Link& l : page->links)
        if (l.path.empty()) l.path = path;
    if (page->title.empty()) page->title = path.substr(slash == std::string::npos ? 0 : slash + 1);
    return true;
}

}  // namespace show_help
