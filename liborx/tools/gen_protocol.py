#!/usr/bin/env python3
"""Generates the engine interface, the client operations, the server handlers and the test
conformance driver of the command protocol from the command table (commands.tbl)."""
import sys
import os

PERM = {"none": "0", "read": "KLT_PERM_READ", "store": "KLT_PERM_STORE", "run": "KLT_PERM_RUN",
        "admin": "KLT_PERM_ADMIN"}


def lower(name):
    if name.startswith("p") and len(name) > 1 and name[1].isupper():
        return name
    return name[0].lower() + name[1:]


def items(text):
    out = []
    for part in [p.strip() for p in text.split(",") if p.strip()]:
        kind, name = part.split()
        size = 260
        if kind == "text4096":
            kind, size = "text", 4096
        assert kind in ("u32", "u64", "text", "obj"), part
        out.append({"kind": kind, "name": name, "var": lower(name), "size": size})
    return out


def load(path):
    rows = []
    for line in open(path, encoding="utf-8"):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        cols = [c.strip() for c in line.split("|")]
        while len(cols) < 5:
            cols.append("")
        rows.append({"name": cols[0], "perm": cols[1], "req": items(cols[2]), "rep": items(cols[3]),
                     "outfirst": cols[4] == "outfirst"})
    return rows


IN_TYPE = {"u32": "KLT_U32 ", "text": "const char *", "obj": "KLT_ConfigObj *"}
OUT_TYPE = {"u32": "KLT_U32 *", "u64": "KLT_U64 *", "text": "char *", "obj": "KLT_ConfigObj **"}


def params(row):
    ins = [IN_TYPE[i["kind"]] + i["var"] for i in row["req"]]
    outs = [OUT_TYPE[i["kind"]] + i["var"] for i in row["rep"]]
    return ", ".join(outs + ins if row["outfirst"] else ins + outs)


def args(row, out_prefix):
    ins = [i["var"] for i in row["req"]]
    outs = [out_prefix(i) for i in row["rep"]]
    return ", ".join(outs + ins if row["outfirst"] else ins + outs)


def gen_virtual(rows):
    out = ["// Generated from commands.tbl by gen_protocol.py: do not edit.",
           "// The engine command interface: one operation per command of the table, in table order;",
           "// each returns 1 on success and 0 on failure.",
           "#pragma once", "", '#include "KLT_ConfigObj.h"', '#include "KLT_Object.h"', '#include "KLT_Types.h"', "",
           "inline constexpr KLT_U32 KLT_ORVANDI_COMMAND_COUNT = %d;" % len(rows), "",
           "class KLT_OrvandiVirtual : public KLT_Object", "{", "public:",
           "    ~KLT_OrvandiVirtual() override = default;",
           "    void Destroy() override { delete this; }",
           "    virtual int Reserved() { return 0; }", ""]
    for r in rows:
        out.append("    virtual int %s(%s) = 0;" % (r["name"], params(r)))
    out.append("};")
    return "\n".join(out) + "\n"


def gen_table(rows):
    out = ["// Generated from commands.tbl by gen_protocol.py: do not edit.",
           "// Name, permission and whether the request carries an object, in table order."]
    for r in rows:
        carries = any(i["kind"] == "obj" for i in r["req"])
        out.append('{"%s", %s, %s},' % (r["name"], PERM[r["perm"]], "true" if carries else "false"))
    return "\n".join(out) + "\n"


def gen_client_decl(rows):
    out = ["// Generated from commands.tbl by gen_protocol.py: do not edit."]
    for r in rows:
        out.append("    int %s(%s) override;" % (r["name"], params(r)))
    return "\n".join(out) + "\n"


def gen_client_def(rows):
    out = ["// Generated from commands.tbl by gen_protocol.py: do not edit.",
           '#include "KLT_OrvandiClient.h"', ""]
    for r in rows:
        reqs = []
        for i in r["req"]:
            if i["kind"] == "text":
                reqs.append('KLT_CmdIn::Text("%s", %s)' % (i["name"], i["var"]))
            elif i["kind"] == "u32":
                reqs.append('KLT_CmdIn::U32("%s", %s)' % (i["name"], i["var"]))
            else:
                reqs.append('KLT_CmdIn::Obj("%s", %s)' % (i["name"], i["var"]))
        reps = ['KLT_CmdOut{KLT_CmdOut::%s, "%s", %s}' % (
            {"u32": "U32", "u64": "U64", "text": "TEXT", "obj": "OBJ"}[i["kind"]], i["name"], i["var"])
            for i in r["rep"]]
        out.append("int KLT_OrvandiClient::%s(%s)" % (r["name"], params(r)))
        out.append("{")
        out.append('    return Exchange("%s", {%s}, {%s});' % (r["name"], ", ".join(reqs), ", ".join(reps)))
        out.append("}")
        out.append("")
    return "\n".join(out)


def gen_server_decl(rows):
    out = ["// Generated from commands.tbl by gen_protocol.py: do not edit."]
    for r in rows:
        out.append("    int %s(KLT_NetServerAgent *agent, KLT_NetMessage *request, KLT_NetMessage *reply);" % r["name"])
    return "\n".join(out) + "\n"


def gen_server_def(rows):
    out = ["// Generated from commands.tbl by gen_protocol.py: do not edit.",
           '#include "KLT_OrvandiServer.h"', "",
           "int KLT_OrvandiServer::RegisterAll()", "{"]
    for r in rows:
        out.append('    if (!RegisterCommand("%s", &KLT_OrvandiServer::%s))' % (r["name"], r["name"]))
        out.append("        return 0;")
    out.append("    return 1;")
    out.append("}")
    out.append("")
    for r in rows:
        out.append("int KLT_OrvandiServer::%s(KLT_NetServerAgent *agent, KLT_NetMessage *request, KLT_NetMessage *reply)"
                   % r["name"])
        out.append("{")
        out.append('    if (!Admit(agent, "%s", %s))' % (r["name"], PERM[r["perm"]]))
        out.append("        return 0;")
        out.append("    KLT_ConfigObj *in = request->GetData();")
        out.append("    (void)in;")
        reads = []
        for i in r["req"]:
            if i["kind"] == "text":
                out.append("    char %s[%d] = \"\";" % (i["var"], i["size"]))
                reads.append('ReadText(in, "%s", %s, sizeof %s)' % (i["name"], i["var"], i["var"]))
            elif i["kind"] == "u32":
                out.append("    KLT_U32 %s = 0;" % i["var"])
                reads.append('ReadU32(in, "%s", &%s)' % (i["name"], i["var"]))
            else:
                out.append("    KLT_ConfigObj *%s = nullptr;" % i["var"])
                reads.append('ReadObj(in, "%s", &%s)' % (i["name"], i["var"]))
        if reads:
            out.append("    if (!%s)" % ("\n        || !".join(reads)))
            out.append("        return 0;")
        out.append('    KLT_OrvandiVirtual *engine = Engine(agent, "%s");' % r["name"])
        out.append("    if (!engine)")
        out.append("        return 0;")
        for i in r["rep"]:
            if i["kind"] == "text":
                out.append('    char %s[260] = "";' % i["var"])
            elif i["kind"] == "u32":
                out.append("    KLT_U32 %s = 0;" % i["var"])
            elif i["kind"] == "u64":
                out.append("    KLT_U64 %s = 0;" % i["var"])
            else:
                out.append("    KLT_ConfigObj *%s = nullptr;" % i["var"])

        def outarg(i):
            return i["var"] if i["kind"] == "text" else "&" + i["var"]
        out.append("    if (!engine->%s(%s))" % (r["name"], args(r, outarg)))
        out.append("        return EngineFailed(agent, \"%s\");" % r["name"])
        reps = ['KLT_CmdOut{KLT_CmdOut::%s, "%s", %s}' % (
            {"u32": "U32", "u64": "U64", "text": "TEXT", "obj": "OBJ"}[i["kind"]], i["name"], outarg(i))
            for i in r["rep"]]
        out.append('    return WriteReply(agent, "%s", reply, {%s});' % (r["name"], ", ".join(reps)))
        out.append("}")
        out.append("")
    return "\n".join(out)


def gen_conformance(rows):
    """A fake engine that records each request and answers from the command's number, and a
    driver that calls every operation through any KLT_OrvandiVirtual and checks the answers."""
    out = ["// Generated from commands.tbl by gen_protocol.py: do not edit.",
           "// Test engine and driver over every command of the table.",
           "#pragma once", '#include "KLT_OrvandiVirtual.h"', "#include <cstdio>", "#include <cstring>",
           "#include <string>", "#include <vector>", "",
           "struct KLT_ConformanceLog",
           "{",
           "    std::vector<std::string> calls; // command and its request values as text",
           "    void Add(const std::string &s) { calls.push_back(s); }",
           "};", "",
           "inline std::string KLT_ConfText(int cmd, int item) { return \"c\" + std::to_string(cmd) + \"_\" + std::to_string(item); }",
           "inline KLT_U32 KLT_ConfU32(int cmd, int item) { return static_cast<KLT_U32>(cmd * 100 + item); }",
           "inline KLT_ConfigObj *KLT_ConfObj(int cmd, int item)",
           "{",
           "    KLT_ConfigObj *o = new KLT_ConfigObj(\"Any\");",
           "    o->AddField(\"Tag\", KLT_ConfText(cmd, item).c_str(), 0);",
           "    return o;",
           "}",
           "inline std::string KLT_ConfTag(KLT_ConfigObj *o)",
           "{",
           "    char tag[64] = \"?\";",
           "    if (o)",
           "        o->GetField(\"Tag\", tag, sizeof tag);",
           "    return tag;",
           "}", "",
           "class KLT_ConformanceEngine : public KLT_OrvandiVirtual",
           "{",
           "public:",
           "    explicit KLT_ConformanceEngine(KLT_ConformanceLog *log) : m_log(log) { m_nValid = 1; }"]
    for n, r in enumerate(rows, 1):
        out.append("    int %s(%s) override" % (r["name"], params(r)))
        out.append("    {")
        parts = ['std::string("%s")' % r["name"]]
        for i in r["req"]:
            if i["kind"] == "text":
                parts.append('" %s=" + std::string(%s)' % (i["name"], i["var"]))
            elif i["kind"] == "u32":
                parts.append('" %s=" + std::to_string(%s)' % (i["name"], i["var"]))
            else:
                parts.append('" %s=" + KLT_ConfTag(%s)' % (i["name"], i["var"]))
        out.append("        m_log->Add(std::string(%s));" % " + ".join(parts))
        for k, i in enumerate(r["rep"]):
            if i["kind"] == "text":
                out.append("        std::snprintf(%s, 260, \"%%s\", KLT_ConfText(%d, %d).c_str());" % (i["var"], n, k))
            elif i["kind"] == "u32":
                out.append("        *%s = KLT_ConfU32(%d, %d);" % (i["var"], n, k))
            elif i["kind"] == "u64":
                out.append("        *%s = 0x100000000ull + KLT_ConfU32(%d, %d);" % (i["var"], n, k))
            else:
                out.append("        *%s = KLT_ConfObj(%d, %d);" % (i["var"], n, k))
        out.append("        return 1;")
        out.append("    }")
    out.append("private:")
    out.append("    KLT_ConformanceLog *m_log;")
    out.append("};")
    out.append("")
    # The driver: calls command i with request values derived from i, returns the expected
    # engine log line and whether every reply item came back.
    out.append("// Calls command number n (1-based) through the interface; expected receives the engine's")
    out.append("// log line for it. Returns -1 for no such command, 0 when the call failed, 1 when every")
    out.append("// reply item came back as the conformance engine sends it.")
    out.append("inline int KLT_ConformanceCall(KLT_OrvandiVirtual *v, int n, std::string *expected, const char **name)")
    out.append("{")
    out.append("    switch (n) {")
    for n, r in enumerate(rows, 1):
        out.append("    case %d: {" % n)
        out.append('        *name = "%s";' % r["name"])
        parts = ['std::string("%s")' % r["name"]]
        for k, i in enumerate(r["req"]):
            if i["kind"] == "text":
                out.append("        std::string in%d = KLT_ConfText(%d, %d);" % (k, n, 50 + k))
                parts.append('" %s=" + in%d' % (i["name"], k))
            elif i["kind"] == "u32":
                out.append("        KLT_U32 in%d = KLT_ConfU32(%d, %d);" % (k, n, 50 + k))
                parts.append('" %s=" + std::to_string(in%d)' % (i["name"], k))
            else:
                out.append("        KLT_ConfigObj *in%d = KLT_ConfObj(%d, %d);" % (k, n, 50 + k))
                parts.append('" %s=" + KLT_ConfText(%d, %d)' % (i["name"], n, 50 + k))
        out.append("        *expected = std::string(%s);" % " + ".join(parts))
        for k, i in enumerate(r["rep"]):
            if i["kind"] == "text":
                out.append('        char out%d[260] = "";' % k)
            elif i["kind"] == "u32":
                out.append("        KLT_U32 out%d = 0;" % k)
            elif i["kind"] == "u64":
                out.append("        KLT_U64 out%d = 0;" % k)
            else:
                out.append("        KLT_ConfigObj *out%d = nullptr;" % k)
        callargs = []
        ins = []
        for k, i in enumerate(r["req"]):
            ins.append("in%d.c_str()" % k if i["kind"] == "text" else "in%d" % k)
        outs = []
        for k, i in enumerate(r["rep"]):
            outs.append("out%d" % k if i["kind"] == "text" else "&out%d" % k)
        callargs = outs + ins if r["outfirst"] else ins + outs
        out.append("        int ok = v->%s(%s);" % (r["name"], ", ".join(callargs)))
        checks = []
        for k, i in enumerate(r["req"]):
            if i["kind"] == "obj":
                # a lent object stays the caller's and is no longer linked into the request
                checks.append("in%d->GetParent() == nullptr" % k)
        for k, i in enumerate(r["rep"]):
            if i["kind"] == "text":
                checks.append("KLT_ConfText(%d, %d) == out%d" % (n, k, k))
            elif i["kind"] == "u32":
                checks.append("out%d == KLT_ConfU32(%d, %d)" % (k, n, k))
            elif i["kind"] == "u64":
                checks.append("out%d == 0x100000000ull + KLT_ConfU32(%d, %d)" % (k, n, k))
            else:
                checks.append("KLT_ConfTag(out%d) == KLT_ConfText(%d, %d)" % (k, n, k))
        out.append("        int good = ok%s;" % "".join(" && " + c for c in checks))
        for k, i in enumerate(r["rep"]):
            if i["kind"] == "obj":
                out.append("        if (ok && out%d)" % k)
                out.append("            out%d->Destroy();" % k)
        for k, i in enumerate(r["req"]):
            if i["kind"] == "obj":
                out.append("        in%d->Destroy();" % k)
        out.append("        return good ? 1 : 0;")
        out.append("    }")
    out.append("    default:")
    out.append("        return -1;")
    out.append("    }")
    out.append("}")
    return "\n".join(out) + "\n"


def gen_doc(rows):
    out = ["| # | Command | Permission | Request items | Reply items |", "|---|---|---|---|---|"]
    for n, r in enumerate(rows, 1):
        def fmt(its):
            return ", ".join("%s %s" % (i["kind"] if i["kind"] != "obj" else "object", i["name"]) for i in its) or "—"
        out.append("| %d | `%s` | %s | %s | %s |" % (n, r["name"], r["perm"], fmt(r["req"]), fmt(r["rep"])))
    return "\n".join(out) + "\n"


def write(path, text):
    if os.path.exists(path) and open(path, encoding="utf-8").read() == text:
        return
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    table, outdir = sys.argv[1], sys.argv[2]
    rows = load(table)
    if "--doc" in sys.argv:
        sys.stdout.write(gen_doc(rows))
        return
    assert len(rows) == 114, len(rows)
    os.makedirs(outdir, exist_ok=True)
    write(os.path.join(outdir, "KLT_OrvandiVirtual.h"), gen_virtual(rows))
    write(os.path.join(outdir, "KLT_OrvandiCommandTable.inc"), gen_table(rows))
    write(os.path.join(outdir, "KLT_OrvandiClientOps.inc"), gen_client_decl(rows))
    write(os.path.join(outdir, "KLT_OrvandiClientOps.cpp"), gen_client_def(rows))
    write(os.path.join(outdir, "KLT_OrvandiServerHandlers.inc"), gen_server_decl(rows))
    write(os.path.join(outdir, "KLT_OrvandiServerHandlers.cpp"), gen_server_def(rows))
    write(os.path.join(outdir, "KLT_OrvandiConformance.h"), gen_conformance(rows))


main()
