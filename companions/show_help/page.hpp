#pragma once
// A help page read from HTML into what the help viewer shows: the title,
// the text (headings on lines of their own, underlined; paragraphs and list
// items apart) and the links that lead to another page of the help folder.

#include <string>
#include <vector>

namespace show_help {

struct Link {
    std::string text;    // as shown in the page
    std::string path;    // the page it leads to, inside the help folder; "" for this page
    std::string anchor;  // the section it leads to ("" for the page's top)
};

struct Anchor {
    std::string name;  // an element's id, or an <a name>
    size_t offset;     // where its text starts in Page::text
};

struct Page {
    std::string title;  // the <title>, else the file's name
    std::string text;
    std::vector<Link> links;
    std::vector<Anchor> anchors;

    // The offset of the named section's text; npos when the page has none.
    size_t anchor_offset(const std::string& name) const;
};

// The page from its HTML. A link is kept when its target (relative to
// `page_dir`) is a file inside `help_dir`, or when it is "#name" (this
// page); its "#name" is kept as the anchor. Links to other places (another
// folder, a URL) are shown as text only.
Page parse_page(const std::string& html, const std::string& page_dir, const std::string& help_dir);

// Reads and parses the file; false with the reason. Links to the page
// itself get its path.
bool load_page(const std::string& path, const std::string& help_dir, Page* page,
               std::string* error);

}  // namespace show_help
