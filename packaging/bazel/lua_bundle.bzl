"""The lua_bundle rule: a game's Lua scripts bundled into its three editions.

For Bazel 4.2 and later. Load it from where you keep it, say

    load("//tools:lua_bundle.bzl", "lua_bundle")

The action reads only what it declares, names every path relative to the
exec root, and sets no environment of its own and inherits none (Bazel
gives it TMPDIR alone), so its key and its bytes are the same for every
checkout, output base and user: fit for a shared cache and for remote
execution.
"""

_BUNDLES = ["all_test.lua", "all_test.lua.eng", "all_test.lua.eu"]

def _up(folder):
    """The relative path that leads from folder back to the exec root."""
    if folder == "":
        return ""
    return "../" * len(folder.split("/"))

def _lua_bundle_impl(ctx):
    listed = ctx.file.list
    if listed.basename != "Lua.lua" or listed.dirname.split("/")[-1] != "Lua":
        fail("must be a file Lua/Lua.lua, not %s" % listed.short_path, attr = "list")

    # The folder that holds Lua/, as the exec root spells it. The tool
    # works there, so the list's names are read relative to it.
    work = listed.dirname[:-len("Lua")].rstrip("/")
    up = _up(work)

    bundles = [ctx.actions.declare_file(ctx.label.name + "/" + name) for name in _BUNDLES]
    maps = []
    if ctx.attr.source_map:
        maps = [ctx.actions.declare_file(ctx.label.name + "/" + name + ".map") for name in _BUNDLES]

    args = ctx.actions.args()
    args.add_all(["-q", "--strict", "-C", work or "."])
    args.add("-o", up + bundles[0].dirname)
    if ctx.attr.source_map:
        args.add("--source-map")

    # The declared inputs, one path a line, spelt from the exec root as the
    # tool wants them; the file's own name is given relative to the -C
    # folder, like every path after -C.
    declared = ctx.actions.args()
    declared.set_param_file_format("multiline")
    declared.use_param_file("--inputs=" + up + "%s", use_always = True)
    declared.add(listed)
    declared.add_all(ctx.files.srcs)

    ctx.actions.run(
        executable = ctx.executable.tool,
        arguments = [args, declared],
        inputs = depset([listed] + ctx.files.srcs),
        outputs = bundles + maps,
        mnemonic = "LuaBundle",
        progress_message = "Bundling the Lua scripts of %s" % ctx.label,
        use_default_shell_env = False,
    )
    return [DefaultInfo(files = depset(bundles + maps))]

lua_bundle = rule(
    implementation = _lua_bundle_impl,
    doc = "Bundles the scripts that list names into <name>/all_test.lua, .eng and .eu.",
    attrs = {
        "list": attr.label(
            doc = "The list, a file Lua/Lua.lua; its names are relative to the folder above Lua/.",
            allow_single_file = True,
            mandatory = True,
        ),
        "srcs": attr.label_list(
            doc = "Every edition the list names (x.lua, x.lua.eng, x.lua.eu); one left out fails the build.",
            allow_files = True,
        ),
        "source_map": attr.bool(
            doc = "Also write BUNDLE.map beside each bundle (Source Map v3).",
            default = False,
        ),
        "tool": attr.label(
            doc = "The lua_bundle program.",
            executable = True,
            cfg = "exec",
            allow_files = True,
            mandatory = True,
        ),
    },
)
