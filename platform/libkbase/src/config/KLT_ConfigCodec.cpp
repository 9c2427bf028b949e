// Text codec of configuration trees (format described in docs/config-file-format.md).
//
//   KLTCFG 1 <tag>
//   O<TAB><root name>
//   F<TAB><name><TAB><value>
//   O<TAB><name>
//   E
//   E
//
// Names, values and the tag escape the bytes 0x00-0x1F, 0x7F and '%' as %XX; every other byte,
// invalid UTF-8 included, is written as it is.
#include "KLT_ConfigObj.h"

#include "KLT_ConfigSaveHook.h"
#include "KLT_EncodedConfigObj.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char kMagic[] = "KLTCFG";
const char kVersion[] = "1";
const char kDefaultTag[] = "orv-config";

// Points at kDefaultTag or at a string that KLT_SetDck keeps for good, so a reader needs no lock.
std::atomic<const char *> g_tag{kDefaultTag};
std::atomic<KLT_ConfigSaveHook> g_saveHook{nullptr};

bool NeedsEscape(unsigned char c)
{
    return c < 0x20 || c == 0x7F || c == '%';
}

// Copies the stretches between escaped bytes in one go; `run` marks the first byte not yet copied.
// "50%" followed by a line feed becomes "50%25%0A".
void AppendEscaped(std::string &out, const char *text, size_t size)
{
    static const char hex[] = "0123456789ABCDEF";
    const char *run = text;
    for (const char *p = text, *end = text + size; p < end; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (!NeedsEscape(c))
            continue;
        out.append(run, p);
        out.push_back('%');
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
        run = p + 1;
    }
    out.append(run, text + size);
}

void AppendEscaped(std::string &out, const char *text)
{
    if (text)
        AppendEscaped(out, text, std::strlen(text));
}

// Takes lower-case digits too, though AppendEscaped writes upper case; -1 marks any other
// character.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Decodes [begin, end) into out; false on a bad escape, a raw control byte other than TAB in a
// value, or an escaped zero byte.
bool Unescape(const char *begin, const char *end, bool allow_tab, std::string &out)
{
    out.clear();
    out.reserve(static_cast<size_t>(end - begin));
    for (const char *p = begin; p < end; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '%') {
            // The '%' and its two digits must all lie before `end`.
            if (end - p < 3)
                return false;
            int high = HexDigit(p[1]);
            int low = HexDigit(p[2]);
            // Names and values are handed on as C strings, which a decoded zero byte would cut
            // short.
            if (high < 0 || low < 0 || (high == 0 && low == 0))
                return false;
            out.push_back(static_cast<char>(high * 16 + low));
            // The loop's own step covers the third byte of the escape.
            p += 2;
        } else if (c < 0x20 && !(allow_tab && c == '\t')) {
            return false;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return true;
}

// Appends the lines of an object's children (the children of an encoded object as its shared
// text).
void EncodeLines(const KLT_ConfigObj &root, KLT_ConfigText &out)
{
    // An explicit stack replaces recursion, so a deeply nested tree does not use up the call
    // stack. `next` is the child still to be written.
    struct Frame
    {
        const KLT_ConfigObj *obj;
        const KLT_Field *next;
    };
    std::vector<Frame> stack;
    auto enter = [&](const KLT_ConfigObj *obj) {
        // An encoded child is written here in full, with its closing E, and gets no frame. Its
        // text joins the output as a shared piece instead of being copied.
        if (auto *encoded = dynamic_cast<const KLT_EncodedConfigObj *>(obj)) {
            if (encoded->GetEncodedChildren())
                out.Share(encoded->GetEncodedChildren());
            out.Tail().append("E\n");
        } else {
            stack.push_back({obj, obj->GetHead()});
        }
    };
    auto line = [&](char kind, const KLT_Field *node) {
        // Fetched anew for each line: after a Share the last piece is not ours to extend, and Tail
        // starts another one.
        std::string &text = out.Tail();
        text.push_back(kind);
        text.push_back('\t');
        AppendEscaped(text, node->GetName());
        if (node->GetValue()) {
            text.push_back('\t');
            AppendEscaped(text, node->GetValue());
        }
        text.push_back('\n');
    };
    // The root's frame is the one popped without an E line. EncodeTree adds that line itself, and
    // EncodeChildren leaves it out.
    stack.push_back({&root, root.GetHead()});
    while (!stack.empty()) {
        Frame &top = stack.back();
        const KLT_Field *node = top.next;
        if (!node) {
            stack.pop_back();
            if (!stack.empty())
                out.Tail().append("E\n");
            continue;
        }
        // Must come before enter(), whose push_back may move the frames and leave `top` dangling.
        top.next = node->GetNext();
        line(node->IsConfigObj() ? 'O' : 'F', node);
        if (node->IsConfigObj())
            enter(static_cast<const KLT_ConfigObj *>(node));
    }
    // For an encoded root, linked children come first and the ready-made text after them.
    if (auto *encoded = dynamic_cast<const KLT_EncodedConfigObj *>(&root); encoded && encoded->GetEncodedChildren())
        out.Share(encoded->GetEncodedChildren());
}

// Writes the header line, the root's O line, the children and the root's E. An empty object named
// "a" under tag "t" gives "KLTCFG 1 t", "O<TAB>a" and "E".
void EncodeTree(const KLT_ConfigObj &root, const char *tag, KLT_ConfigText &out)
{
    std::string &text = out.Tail();
    text.append(kMagic).append(" ").append(kVersion).append(" ");
    AppendEscaped(text, tag);
    text.push_back('\n');
    text.append("O\t");
    AppendEscaped(text, root.GetName());
    if (root.GetValue()) {
        text.push_back('\t');
        AppendEscaped(text, root.GetValue());
    }
    text.push_back('\n');
    EncodeLines(root, out);
    // `text` may no longer be the last piece once EncodeLines has run, so Tail is asked again.
    out.Tail().append("E\n");
}

// The decoder's texts of a line (name and value) stay in use from line to line; one longer than
// this is given back after its line, so that only the line being decoded holds a large one.
constexpr size_t kKeptText = 64u << 10;

// Bytes that the allocator takes for a block of n bytes (its header and rounding; a large block
// is mapped in whole pages).
size_t Block(size_t n)
{
    // 131072 bytes count as 135168, which is 33 pages.
    if (n >= (128u << 10))
        return (n + 16 + 4095) & ~size_t(4095);
    // 100 bytes count as 112, and the smallest block as 32.
    return std::max<size_t>(32, (n + 8 + 15) & ~size_t(15));
}

// Reads the text line by line, with a stack of open objects in place of recursion. The input and
// the limits are borrowed and must outlive the decoder.
struct Decoder
{
    const char *data;
    size_t size;
    const KLT_ConfigLimits &limits;
    KLT_ConfigError error;

    // Returns false so that a caller can record the error and leave in one statement.
    bool Fail(KLT_U32 code, KLT_U32 line)
    {
        error.code = code;
        error.line = line;
        return false;
    }

    // Parses the whole input into root's children; false with error set.
    bool Run(const char *key, KLT_ConfigObj &root)
    {
        // Nodes attached before a failure stay in `root`, which is why LoadFromBuffer parses into
        // an object of its own.
        if (size > limits.max_bytes)
            return Fail(KLT_CFG_ERR_TOO_LARGE, 0);
        // Objects opened and not yet closed, with the root at the bottom and the parent of the
        // next node on top.
        std::vector<KLT_ConfigObj *> stack;
        std::string name, value;
        KLT_U32 nodes = 0;
        // `header` is set once the first line has been accepted, `done` once the root's E has been
        // read.
        bool header = false, done = false;
        size_t pos = 0;
        KLT_U32 line = 0;
        while (pos < size) {
            ++line;
            const char *begin = data + pos;
            const char *nl = static_cast<const char *>(std::memchr(begin, '\n', size - pos));
            const char *end = nl ? nl : data + size;
            // A last line without a line feed is accepted; `pos` then lands on `size` and ends the
            // loop.
            pos = static_cast<size_t>(end - data) + (nl ? 1 : 0);
            // Accepts CRLF line ends. A carriage return elsewhere in a name or value must be
            // escaped, or Unescape refuses it.
            if (end > begin && end[-1] == '\r')
                --end;
            // A zero byte in the first line says that this is no configuration file at all;
            // further down it is a syntax error.
            if (std::memchr(begin, 0, static_cast<size_t>(end - begin)))
                return Fail(header ? KLT_CFG_ERR_SYNTAX : KLT_CFG_ERR_FORMAT, line);

            // Comes before the skipping of blanks and comments, so the header has to be the very
            // first line, without indentation.
            if (!header) {
                if (!ParseHeader(begin, end, key, line))
                    return false;
                header = true;
                continue;
            }
            // Indentation, blank lines and comments are allowed for files written by hand.
            while (begin < end && (*begin == ' ' || *begin == '\t'))
                ++begin;
            if (begin == end || *begin == '#')
                continue;
            if (done)
                return Fail(KLT_CFG_ERR_SYNTAX, line); // content after the root's end

            char kind = *begin;
            if (kind == 'E') {
                // The E must stand alone; even a space after it is an error. An E with no object
                // open fails too.
                if (end - begin != 1 || stack.empty())
                    return Fail(KLT_CFG_ERR_SYNTAX, line);
                stack.pop_back();
                done = stack.empty();
                continue;
            }
            if ((kind != 'F' && kind != 'O') || end - begin < 2 || begin[1] != '\t')
                return Fail(KLT_CFG_ERR_SYNTAX, line);
            const char *name_begin = begin + 2;
            // The first tab ends the name and later ones belong to the value, so
            // "F<TAB>path<TAB>a<TAB>b" has a value with a tab in it.
            const char *tab = static_cast<const char *>(std::memchr(name_begin, '\t', static_cast<size_t>(end - name_begin)));
            const char *name_end = tab ? tab : end;
            if (!Unescape(name_begin, name_end, false, name))
                return Fail(KLT_CFG_ERR_SYNTAX, line);
            // No tab means that the node has no value, while a tab with nothing behind it gives an
            // empty one. Without a tab, `value` may still hold the text of an earlier line, so
            // later uses must check this flag.
            bool has_value = tab != nullptr;
            if (has_value && !Unescape(tab + 1, end, true, value))
                return Fail(KLT_CFG_ERR_SYNTAX, line);

            if (stack.empty()) {
                // The root line: its name is not used, the caller's object keeps its own.
                if (kind != 'O' || done)
                    return Fail(KLT_CFG_ERR_SYNTAX, line);
                // The caller's object stands in for the root line. It does not count towards
                // max_nodes, and a value on that line is dropped.
                stack.push_back(&root);
                continue;
            }
            if (++nodes > limits.max_nodes)
                return Fail(KLT_CFG_ERR_TOO_LARGE, line);
            KLT_ConfigObj *parent = stack.back();
            KLT_Field *node;
            if (kind == 'O') {
                // The stack includes the root, so max_depth counts the levels of objects below it.
                // With 2, a child and a grandchild object are accepted and the next level fails.
                if (stack.size() > limits.max_depth)
                    return Fail(KLT_CFG_ERR_TOO_DEEP, line);
                node = new (std::nothrow) KLT_ConfigObj(static_cast<const char *>(nullptr), parent);
            } else {
                node = new (std::nothrow) KLT_Field();
            }
            // Until AddField the node is not part of the tree and has to be deleted here.
            if (!node || !node->SetName(name.c_str()) || (has_value && !node->SetValue(value.c_str()))) {
                delete node;
                return Fail(KLT_CFG_ERR_MEMORY, line);
            }
            parent->AddField(node);
            if (kind == 'O')
                stack.push_back(static_cast<KLT_ConfigObj *>(node));
            // clear() would keep the capacity; swapping with an empty string releases it.
            if (name.capacity() > kKeptText)
                std::string().swap(name);
            if (value.capacity() > kKeptText)
                std::string().swap(value);
        }
        // Empty input ends here, since the loop saw no line.
        if (!header)
            return Fail(KLT_CFG_ERR_FORMAT, 1);
        if (!done)
            return Fail(KLT_CFG_ERR_SYNTAX, line); // the root or an object was not closed
        return true;
    }

    // Checks the magic, then the version, then the tag, so the error names the first thing that
    // differs. "KLTCFG 1" without a tag is valid and counts as an empty tag.
    bool ParseHeader(const char *begin, const char *end, const char *key, KLT_U32 line)
    {
        size_t magic_len = sizeof(kMagic) - 1;
        if (static_cast<size_t>(end - begin) < magic_len + 1 || std::memcmp(begin, kMagic, magic_len) != 0 ||
            begin[magic_len] != ' ')
            return Fail(KLT_CFG_ERR_FORMAT, line);
        const char *version = begin + magic_len + 1;
        const char *space = static_cast<const char *>(std::memchr(version, ' ', static_cast<size_t>(end - version)));
        const char *version_end = space ? space : end;
        // The lengths must agree as well, so "10" or an empty version does not pass for "1".
        if (static_cast<size_t>(version_end - version) != sizeof(kVersion) - 1 ||
            std::memcmp(version, kVersion, sizeof(kVersion) - 1) != 0)
            return Fail(KLT_CFG_ERR_VERSION, line);
        std::string tag;
        if (space && !Unescape(space + 1, end, false, tag))
            return Fail(KLT_CFG_ERR_FORMAT, line);
        // Compares the unescaped tag, so `key` is given in plain form. A null or empty key accepts
        // whatever tag the text carries.
        if (key && *key && tag != key)
            return Fail(KLT_CFG_ERR_TAG, line);
        return true;
    }
};

} // namespace

// Estimates the memory that loading the text takes, without building a tree. It splits lines as
// Decoder::Run does but checks no syntax, so malformed text gets an estimate too. Null data gives
// the fixed part alone.
size_t KLT_ConfigLoadCost(const void *data, size_t size)
{
    const char *bytes = static_cast<const char *>(data);
    size_t cost = 0, longest = 0;
    for (size_t pos = 0; bytes && pos < size;) {
        const char *begin = bytes + pos;
        const char *nl = static_cast<const char *>(std::memchr(begin, '\n', size - pos));
        const char *end = nl ? nl : bytes + size;
        pos = static_cast<size_t>(end - bytes) + (nl ? 1 : 0);
        longest = std::max(longest, static_cast<size_t>(end - begin));
        while (begin < end && (*begin == ' ' || *begin == '\t'))
            ++begin;
        // Leaves out the header, E lines, comments and blank lines, which create no node.
        if (end - begin < 2 || (*begin != 'F' && *begin != 'O'))
            continue;
        // A node: its object, and a copy of its name and of its value (never longer than they
        // are written).
        const char *name = begin + 2;
        const char *tab = static_cast<const char *>(std::memchr(name, '\t', static_cast<size_t>(end - name)));
        // For "F<TAB>ab<TAB>cd" the name and the value count 32 bytes each, on top of the block
        // for the KLT_Field.
        cost += Block(*begin == 'O' ? sizeof(KLT_ConfigObj) : sizeof(KLT_Field));
        cost += Block(static_cast<size_t>((tab ? tab : end) - name) + 2);
        if (tab)
            cost += Block(static_cast<size_t>(end - tab) + 1);
    }
    // While it parses: the texts of a line (each of the small ones grown to at most twice the
    // longest line, or to twice what is kept; a large one exactly as long as its line) and the
    // stack of open objects.
    const size_t kept = std::min(2 * longest, 2 * kKeptText);
    // With a longest line of 100 bytes, kept is 200 and this adds 2 * 224 + 112 + 4096 = 4656 to
    // the cost of the nodes.
    return cost + 2 * Block(kept + 1) + Block(longest + 1) + (4u << 10);
}

namespace {

void SetError(KLT_U32 *error, KLT_U32 code)
{
    if (error)
        *error = code;
}

// write may take fewer bytes than asked or be interrupted by a signal, so the loop carries on from
// where it stopped. Any other error gives false with part of the data written.
bool WriteAll(int fd, const std::string &data)
{
    const char *p = data.data();
    size_t left = data.size();
    while (left > 0) {
        ssize_t done = ::write(fd, p, left);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += done;
        left -= static_cast<size_t>(done);
    }
    return true;
}

// "a/b.cfg" gives "a", "/b.cfg" gives "/" and a bare "b.cfg" gives ".".
std::string DirectoryOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // Without this case the cut at position 0 would give an empty path.
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

} // namespace

// Save calls the hook with the path of the finished temporary file, just before the rename. Null
// switches it off.
void KLT_SetConfigSaveHook(KLT_ConfigSaveHook hook)
{
    g_saveHook.store(hook);
}

// Returns string literals, which the caller must not free. Codes without a case get "Unknown
// error".
const char *KLT_GetConfigErrorText(KLT_U32 code)
{
    switch (code) {
    case 0:
        return "No error";
    case KLT_CFG_ERR_NOT_FOUND:
        return "File not found";
    case KLT_CFG_ERR_READ:
        return "File cannot be read";
    case KLT_CFG_ERR_FORMAT:
        return "Not a configuration file";
    case KLT_CFG_ERR_VERSION:
        return "Unsupported configuration file version";
    case KLT_CFG_ERR_TAG:
        return "Configuration file tag does not match";
    case KLT_CFG_ERR_SYNTAX:
        return "Malformed configuration file";
    case KLT_CFG_ERR_TOO_LARGE:
        return "Configuration data too large";
    case KLT_CFG_ERR_TOO_DEEP:
        return "Configuration objects nested too deeply";
    case KLT_CFG_ERR_WRITE:
        return "File cannot be written";
    case KLT_CFG_ERR_MEMORY:
        return "Out of memory";
    case KLT_CFG_ERR_ARGUMENT:
        return "Invalid argument";
    case KLT_CFG_ERR_CRYPTO:
        return "Wrong key or damaged sealed data";
    default:
        return "Unknown error";
    }
}

const char *KLT_GetDck()
{
    return g_tag.load();
}

// Sets the tag that is written when a save is given no key. Null or empty text brings kDefaultTag
// back.
void KLT_SetDck(const char *tag)
{
    if (!tag || !*tag) {
        g_tag.store(kDefaultTag);
        return;
    }
    // Interned for the life of the process: readers may hold the old pointer.
    static std::mutex lock;
    // A deque leaves its elements in place as it grows. In a vector, short strings would move and
    // the pointers already handed out would dangle.
    static std::deque<std::string> tags;
    std::lock_guard<std::mutex> guard(lock);
    // Reusing a known tag keeps the list from growing when callers switch between the same few.
    for (const std::string &known : tags)
        if (known == tag) {
            g_tag.store(known.c_str());
            return;
        }
    tags.emplace_back(tag);
    g_tag.store(tags.back().c_str());
}

// Joins the pieces into one string. On failure `out` is left empty, so no partial text can be
// taken for a result.
int KLT_ConfigObj::SaveToBuffer(std::string &out, const char *key, KLT_U32 *error) const
{
    KLT_ConfigText text;
    if (!KLT_SaveConfigText(*this, &text, key, error)) {
        out.clear();
        return 0;
    }
    try {
        out = std::move(text).Join();
    } catch (const std::bad_alloc &) {
        out.clear();
        SetError(error, KLT_CFG_ERR_MEMORY);
        return 0;
    }
    return 1;
}

int KLT_SaveConfigText(const KLT_ConfigObj &root, KLT_ConfigText *out, const char *key, KLT_U32 *error)
{
    if (!out) {
        SetError(error, KLT_CFG_ERR_ARGUMENT);
        return 0;
    }
    // Building the text can throw. The exception becomes an error code here, and the half-built
    // text is dropped.
    try {
        out->Clear();
        // A missing or empty key means the tag set through KLT_SetDck.
        EncodeTree(root, key && *key ? key : KLT_GetDck(), *out);
    } catch (const std::bad_alloc &) {
        out->Clear();
        SetError(error, KLT_CFG_ERR_MEMORY);
        return 0;
    }
    SetError(error, 0);
    return 1;
}

// ---- encoded objects ------------------------------------------------------------------------

size_t KLT_ConfigText::Size() const
{
    size_t size = 0;
    // A piece uses either `shared` or `own`; a non-null `shared` decides.
    for (const Part &part : m_parts)
        size += part.shared ? part.shared->size() : part.own.size();
    return size;
}

const std::string &KLT_ConfigText::Piece(size_t i) const
{
    return m_parts[i].shared ? *m_parts[i].shared : m_parts[i].own;
}

// Gives a string that may be appended to, starting a new piece when there is none or the last one
// is shared, since shared text is const. The reference holds until another piece is added.
std::string &KLT_ConfigText::Tail()
{
    if (m_parts.empty() || m_parts.back().shared)
        m_parts.emplace_back();
    return m_parts.back().own;
}

// Takes a reference to the text instead of copying its characters. Null and empty texts add no
// piece.
void KLT_ConfigText::Share(std::shared_ptr<const std::string> text)
{
    if (text && !text->empty())
        m_parts.push_back({{}, std::move(text)});
}

void KLT_ConfigText::Append(KLT_ConfigText &&other)
{
    size_t first = 0;
    // A small first piece is copied onto our tail, which keeps many short appends from leaving a
    // long list of tiny pieces. Larger and shared ones are moved over without copying their text.
    if (!other.m_parts.empty() && !other.m_parts.front().shared && other.m_parts.front().own.size() < (64u << 10)) {
        Tail().append(other.m_parts.front().own);
        first = 1;
    }
    for (size_t i = first; i < other.m_parts.size(); ++i)
        m_parts.push_back(std::move(other.m_parts[i]));
    // Moved-from pieces would otherwise stay listed in `other`.
    other.m_parts.clear();
}

std::string KLT_ConfigText::Join() &&
{
    // A single piece of our own is moved out without a copy, which is why the method needs an
    // rvalue.
    if (m_parts.size() == 1 && !m_parts.front().shared)
        return std::move(m_parts.front().own);
    std::string all;
    all.reserve(Size());
    for (size_t i = 0; i < m_parts.size(); ++i)
        all.append(Piece(i));
    return all;
}

// `children` must be lines in the form EncodeChildren writes; nothing is checked here, and
// EncodeLines passes them on as they are.
KLT_EncodedConfigObj::KLT_EncodedConfigObj(const char *name, Text children)
    : KLT_ConfigObj(name), m_text(std::move(children))
{
}

// The copy is given the same m_text, so nothing is encoded again. Null means out of memory.
KLT_Field *KLT_EncodedConfigObj::Clone() const
{
    auto *copy = new (std::nothrow) KLT_EncodedConfigObj(GetName(), m_text);
    // The constructor cannot report a failed copy of the name, so a missing name in the copy
    // reveals it.
    if (copy && ((GetName() && !copy->GetName()) || (GetValue() && !copy->SetValue(GetValue())))) {
        delete copy;
        return nullptr;
    }
    return copy;
}

// Appends the children's lines without header, root line or closing E, which is the form that
// EncodeLines expects inside an encoded object.
void KLT_EncodedConfigObj::EncodeChildren(const KLT_ConfigObj &object, std::string *text)
{
    KLT_ConfigText lines;
    EncodeLines(object, lines);
    text->append(std::move(lines).Join());
}

// Starts one F line. Call AppendValue as often as needed and then EndField, with nothing else
// appended in between.
void KLT_EncodedConfigObj::BeginField(std::string *text, const char *name)
{
    text->append("F\t");
    AppendEscaped(*text, name);
    text->push_back('\t');
}

// Escaping works byte by byte, so a value may arrive in chunks cut at arbitrary places, even
// inside a UTF-8 character.
void KLT_EncodedConfigObj::AppendValue(std::string *text, const char *data, size_t size)
{
    AppendEscaped(*text, data, size);
}

void KLT_EncodedConfigObj::EndField(std::string *text)
{
    text->push_back('\n');
}

// Replaces the children with those decoded from the text. Parsing goes into a separate object
// first, so a failure leaves this one as it was.
int KLT_ConfigObj::LoadFromBuffer(const void *data, size_t size, const char *key, KLT_ConfigError *error,
                                  const KLT_ConfigLimits &limits)
{
    KLT_ConfigError scratch;
    KLT_ConfigError &result = error ? *error : scratch;
    result = {};
    if (!data && size > 0) {
        result.code = KLT_CFG_ERR_ARGUMENT;
        return 0;
    }
    KLT_ConfigObj loaded(nullptr, nullptr);
    Decoder decoder{static_cast<const char *>(data), size, limits, {}};
    bool ok;
    try {
        ok = decoder.Run(key, loaded);
    } catch (const std::bad_alloc &) {
        ok = decoder.Fail(KLT_CFG_ERR_MEMORY, 0);
    }
    if (!ok) {
        result = decoder.error;
        return 0;
    }
    Clear();
    TakeChildrenFrom(loaded);
    return 1;
}

// Reads the whole file into memory and hands it to LoadFromBuffer, so a failure at either stage
// leaves the object unchanged.
int KLT_ConfigObj::LoadEx(const char *path, const char *key, KLT_ConfigError *error, const KLT_ConfigLimits &limits)
{
    KLT_ConfigError scratch;
    KLT_ConfigError &result = error ? *error : scratch;
    result = {};
    if (!path || !*path) {
        result.code = KLT_CFG_ERR_ARGUMENT;
        return 0;
    }
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file gets a code of its own, so a caller can tell a first start from a file
        // that exists but cannot be opened.
        result.code = (errno == ENOENT || errno == ENOTDIR) ? KLT_CFG_ERR_NOT_FOUND : KLT_CFG_ERR_READ;
        return 0;
    }
    std::string data;
    struct stat st{};
    // Directories, pipes and devices are refused and end as KLT_CFG_ERR_READ.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // Refuses an oversized file before memory is reserved for it.
    if (ok && static_cast<unsigned long long>(st.st_size) > limits.max_bytes) {
        ::close(fd);
        result.code = KLT_CFG_ERR_TOO_LARGE;
        return 0;
    }
    if (ok) {
        try {
            data.reserve(static_cast<size_t>(st.st_size));
            char chunk[65536];
            // Reads to the end of the file rather than to st_size, which may be out of date by
            // now.
            for (;;) {
                ssize_t got = ::read(fd, chunk, sizeof(chunk));
                if (got < 0 && errno == EINTR)
                    continue;
                if (got < 0) {
                    ok = false;
                    break;
                }
                if (got == 0)
                    break;
                data.append(chunk, static_cast<size_t>(got));
                // Stopping just past the limit is enough: Decoder::Run sees the excess and reports
                // KLT_CFG_ERR_TOO_LARGE.
                if (data.size() > limits.max_bytes) // the file grew while we read it
                    break;
            }
        } catch (const std::bad_alloc &) {
            ::close(fd);
            result.code = KLT_CFG_ERR_MEMORY;
            return 0;
        }
    }
    ::close(fd);
    if (!ok) {
        result.code = KLT_CFG_ERR_READ;
        return 0;
    }
    return LoadFromBuffer(data.data(), data.size(), key, &result, limits);
}

// LoadEx with the default limits; the line number of an error is dropped.
int KLT_ConfigObj::Load(const char *path, const char *key, KLT_U32 *error)
{
    KLT_ConfigError result;
    int ok = LoadEx(path, key, &result);
    SetError(error, result.code);
    return ok;
}

// Writes the tree to `path`, replacing an existing file in one step. The text is built completely
// before the disk is touched, so an encoding failure leaves no temporary file.
int KLT_ConfigObj::Save(const char *path, const char *key, KLT_U32 *error) const
{
    if (!path || !*path) {
        SetError(error, KLT_CFG_ERR_ARGUMENT);
        return 0;
    }
    std::string data;
    if (!SaveToBuffer(data, key, error))
        return 0;

    // Write a private temporary file beside the target, sync it, then rename it over the target,
    // so that a reader or a crash sees either the old or the new file, never a part of one.
    std::string target(path);
    // In the target's own directory, because rename does not work across file systems.
    std::string temp = target + ".tmp.XXXXXX";
    // Fills in the X characters inside `temp` itself, which then holds the real name.
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        SetError(error, KLT_CFG_ERR_WRITE);
        return 0;
    }
    // Held while the file is written, so that a clean-up of stale temporary files passes it by.
    ::flock(fd, LOCK_EX | LOCK_NB);
    // The sync has to precede the rename; otherwise a crash could leave the new name on data that
    // never reached the disk. The saved file ends up readable and writable by its owner alone,
    // whatever mode the old one had.
    bool ok = ::fchmod(fd, 0600) == 0 && WriteAll(fd, data) && ::fsync(fd) == 0;
    // close stands first so that it runs even after an earlier failure. Its own result counts as
    // well, since it can report a late write error.
    ok = (::close(fd) == 0) && ok;
    if (ok) {
        if (KLT_ConfigSaveHook hook = g_saveHook.load())
            hook(temp.c_str());
        ok = ::rename(temp.c_str(), target.c_str()) == 0;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        SetError(error, KLT_CFG_ERR_WRITE);
        return 0;
    }
    // Syncing the directory makes the rename itself last through a crash. A failure here is not
    // reported, as the new file is already in place.
    int dir = ::open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    SetError(error, 0);
    return 1;
}
