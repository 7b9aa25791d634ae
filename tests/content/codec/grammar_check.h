// Readable dumps of a native model and a checker of the invariants its grammar must keep.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include "content/codec/NativeModel.h"

namespace GrammarCheck {

// Renders a native model as text, so that two models can be compared as strings, and checks the
// grammar's own rules. Dump prints bodies and digram entries, DumpAll adds counts, weights and
// frequency tables, and Check returns a description of the first breach it meets. Name turns an id
// into the short form that dumps and messages share. DumpAll and Check test for a set-up model
// before they read its nodes, while Dump leaves that to its caller.
inline std::string Name(const NativeModel& m, uint32_t id) {
    if (Native::IsDeleted(id)) return "-";
    if (id < 256) {
        if (id > 32 && id < 127) return std::string(1, char(id));
        char b[8];
        std::snprintf(b, sizeof b, "x%02X", id);
        return b;
    }
    char b[16];
    // Message rules are numbered downward from kTopMessageRule, so the first one prints as M0 and
    // the next as M1.
    if (id >= m.MessageRuleId() && id <= Native::kTopMessageRule) std::snprintf(b, sizeof b, "M%u", Native::kTopMessageRule - id);
    else std::snprintf(b, sizeof b, "#%u", id);
    return b;
}

// One line per node that has a body of its own or digram entries:
//   name = body symbols | (second @rule:position) ...
inline std::string Dump(const NativeModel& m, bool withMessageRules = true) {
    std::string out;
    auto line = [&](uint32_t id) {
        const RuleNode* x = m.Node(id);
        if (!x) return;
        bool isTerminal = id < 256;
        // Terminals without entries would add a line each and say nothing.
        if (isTerminal && x->digramCount == 0) return;
        out += Name(m, id);
        if (!isTerminal) {
            out += " =";
            for (uint32_t i = 0; i < x->length; ++i) out += " " + Name(m, x->body[i]);
        }
        if (x->digramCount) {
            out += " |";
            for (uint32_t i = 0; i < x->digramCount; ++i) {
                const DigramEntry& e = x->digrams[i];
                out += " (" + Name(m, e.second) + " @" + Name(m, e.rule) + ":" + std::to_string(e.position) + ")";
            }
        }
        out += "\n";
    };
    for (uint32_t id = 0; id < 256u + m.Created(); ++id) line(id);
    // Goes downward so that M0 comes first. The id > 255 test keeps the loop out of the terminals
    // if MessageRuleId() has sunk that low.
    if (withMessageRules)
        for (uint32_t id = Native::kTopMessageRule; id >= m.MessageRuleId() && id > 255; --id) line(id);
    return out;
}

// Everything both sides must agree on: grammar, weights and every table.
inline std::string DumpAll(NativeModel& m) {
    if (!m.IsSetUp()) return "(released)";
    std::string out = Dump(m);
    char b[64];
    std::snprintf(b, sizeof b, "created %u messages %u\n", m.Created(), m.MessageCount());
    out += b;
    // Both arrays have n + 1 entries, hence i <= n. Symbols run from 1 and cum[0] is the total:
    // frequencies 0,3,1,1,1 go with sums 6,3,2,1,0.
    auto table = [&](const uint16_t* freq, const uint16_t* cum, int n) {
        for (int i = 0; i <= n; ++i) out += std::to_string(freq[i]) + ",";
        out += "/";
        for (int i = 0; i <= n; ++i) out += std::to_string(cum[i]) + ",";
        out += "\n";
    };
    // Relies on a node existing for each id below 256 + Created(), which Check reports as
    // "missing" otherwise.
    for (uint32_t id = 0; id < 256u + m.Created(); ++id) out += std::to_string(m.Node(id)->weight) + " ";
    out += "\n";
    for (uint32_t c = 0; c < 64; ++c) table(m.Control(c)->freq, m.Control(c)->cum, 4);
    table(m.Literal()->freq, m.Literal()->cum, 256);
    // Variant 1 has a number model for each first byte; otherwise context 0 is the only one.
    uint32_t contexts = m.Variant() == 1 ? 256 : 1;
    for (uint32_t c = 0; c < contexts; ++c) {
        NumberModel* nm = m.Numbers(uint8_t(c));
        out += "ctx " + std::to_string(c) + " count " + std::to_string(nm->count) + " groups " +
               std::to_string(nm->groups) + "\n";
        for (uint32_t g = 0; g < nm->groups; ++g) table(nm->group[g].freq, nm->group[g].cum, 16);
        // There is one split table fewer than groups. Adding 1 to g, not subtracting from groups,
        // avoids unsigned wrap at zero.
        for (uint32_t g = 0; g + 1 < nm->groups; ++g) table(nm->split[g].freq, nm->split[g].cum, 2);
        // The count includes the escape, so the list holds count - 1 ids.
        if (m.Variant() == 1)
            for (uint32_t i = 0; i + 1 < nm->count; ++i) out += std::to_string(nm->nodes[i]) + ",";
        out += "\n";
    }
    return out;
}

// In variant 1 a following symbol repeats the byte before it, so its first byte is dropped: "AB"
// then "BC" stands for "ABC". The expansion must not be empty there, or substr throws.
inline std::string Tail(const NativeModel& m, uint16_t id) {
    const RuleNode* x = m.Node(id);
    std::string e(reinterpret_cast<const char*>(x->expansion), x->expansionLength);
    return m.Variant() == 1 ? e.substr(1) : e;
}

// The invariants of the grammar; returns the first one broken, or an empty string.
inline std::string Check(const NativeModel& m) {
    if (!m.IsSetUp()) return "";
    auto fail = [&](uint32_t id, const std::string& what) { return Name(m, id) + ": " + what; };
    const uint32_t created = m.Created();
    for (uint32_t id = 0; id < Native::kNodeSlots; ++id) {
        const RuleNode* x = m.Node(id);
        // With two rules created, ids 0 to 257 must exist, and the slots from 258 up to the
        // current message rule must be empty.
        bool shouldExist = id < 256u + created || (id > m.MessageRuleId() && id <= Native::kTopMessageRule);
        if (id == m.MessageRuleId()) continue;  // the current message may or may not have begun
        if (bool(x) != shouldExist) return fail(id, shouldExist ? "missing" : "unexpected node");
    }
    for (uint32_t id = 256; id <= Native::kTopMessageRule; ++id) {
        const RuleNode* x = m.Node(id);
        if (!x) continue;
        // Deleted symbols keep their place in the body, so length counts positions and live counts
        // symbols: #256 - - #256 has length 4 and live 2.
        uint32_t live = 0;
        for (uint32_t i = 0; i < x->length; ++i) live += !Native::IsDeleted(x->body[i]);
        if (live != x->live) return fail(id, "live count");
        if (x->length && Native::IsDeleted(x->body[0])) return fail(id, "position 0 deleted");
        bool isMessage = id >= m.MessageRuleId();
        // A variant 1 rule of two terminals does not overlap them. Joining it through Tail would
        // lose the second byte, so it is exempt from the comparison.
        bool twoByte = m.Variant() == 1 && x->length == 2 && x->body[0] < 256 && x->body[1] < 256;
        if (!isMessage && !twoByte) {
            // A made rule stands for its live symbols.
            std::string e;
            bool first = true;
            for (uint32_t i = 0; i < x->length; ++i) {
                if (Native::IsDeleted(x->body[i])) continue;
                const RuleNode* s = m.Node(x->body[i]);
                e += first ? std::string(reinterpret_cast<const char*>(s->expansion), s->expansionLength)
                           : Tail(m, x->body[i]);
                first = false;
            }
            if (e != std::string(reinterpret_cast<const char*>(x->expansion), x->expansionLength))
                return fail(id, "expansion differs from its body");
        }
    }
    for (uint32_t id = 0; id <= Native::kTopMessageRule; ++id) {
        const RuleNode* x = m.Node(id);
        if (!x) continue;
        for (uint32_t i = 0; i < x->digramCount; ++i) {
            const DigramEntry& e = x->digrams[i];
            // Equal neighbours pass; only a descent breaks the order.
            if (i > 0 && x->digrams[i - 1].second > e.second) return fail(id, "entries not sorted");
            const RuleNode* r = m.Node(e.rule);
            if (!r || e.position >= r->length) return fail(id, "entry outside its rule");
            if (r->body[e.position] != id) return fail(id, "entry does not start with its node");
            // The second symbol is the next live one, not the next position. In M0 = #256 - - #256
            // the entry at position 0 finds its partner at position 3.
            int64_t nx = NativeModel::NextLive(r, int64_t(e.position) + 1);
            if (nx < 0 || r->body[nx] != e.second)
                return fail(id, "entry (" + Name(m, e.second) + " @" + Name(m, e.rule) + ":" +
                                    std::to_string(e.position) + ") is not a digram of its rule");
        }
    }
    // Number models: every node numbered once, in the context of its first byte.
    NativeModel& mm = const_cast<NativeModel&>(m);
    if (m.Variant() == 1) {
        uint32_t numbered = 0;
        for (uint32_t c = 0; c < 256; ++c) {
            NumberModel* nm = mm.Numbers(uint8_t(c));
            // Sixteen numbers fill a group, rounded up: a count of 16 needs one group, 17 needs
            // two.
            if (nm->groups != (nm->count + 15) / 16) return "context " + std::to_string(c) + ": group count";
            for (uint32_t i = 0; i + 1 < nm->count; ++i) {
                uint16_t id = nm->nodes[i];
                // Strictly rising ids also rule out a duplicate within a context.
                if (i > 0 && nm->nodes[i - 1] >= id) return "context " + std::to_string(c) + ": list order";
                if (id < 256 || id >= 256u + created || m.Node(id)->expansion[0] != c)
                    return "context " + std::to_string(c) + ": wrong node";
                ++numbered;
            }
        }
        // A node fits only the context of its first byte and appears there at most once, so an
        // equal total means that none was left out.
        if (numbered != created) return "numbered nodes " + std::to_string(numbered);
    } else if (mm.Numbers(0)->groups != (256u + created + 15) / 16) {
        // Here terminals are numbered too: no made rules give 271 / 16 = 16 groups, and the first
        // one gives 272 / 16 = 17.
        return "group count";
    }
    return "";
}

}  // namespace GrammarCheck
