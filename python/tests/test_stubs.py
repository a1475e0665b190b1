# SPDX-License-Identifier: GPL-3.0-or-later
"""The type stubs beside the package, held to the modules themselves: names, parameters, their
kinds and defaults, the named tuples' fields, the Profile and Recipe classes."""

import ast
import importlib
import inspect
import os
import re

import pytest

import veltane

MODULES = ["veltane", "veltane.distributed"]
P = inspect.Parameter


def stub_of(name):
    module = importlib.import_module(name)
    base = os.path.splitext(module.__file__)[0]
    with open(base + ".pyi", encoding="utf-8") as f:
        return module, ast.parse(f.read())


def public(name):
    return not name.startswith("_") or (name.startswith("__") and name.endswith("__"))


def top_level(tree):
    """The stub's public definitions by name: the FunctionDef, ClassDef or AnnAssign node."""
    found = {}
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            found[node.name] = node
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            found[node.target.id] = node
    return {name: node for name, node in found.items() if public(name)}


def typed(value):
    """A default with its type: False and 0 are different defaults."""
    return value if value is P.empty else (type(value), value)


def stub_parameters(function, method=False):
    """(name, kind, typed default) of a stub's def; `self` left out of a method's."""
    args = function.args
    positional = args.posonlyargs + args.args
    defaults = [P.empty] * (len(positional) - len(args.defaults)) + [
        ast.literal_eval(d) for d in args.defaults]
    params = [(a.arg, P.POSITIONAL_ONLY if a in args.posonlyargs else P.POSITIONAL_OR_KEYWORD, d)
              for a, d in zip(positional, defaults)]
    if args.vararg:
        params.append((args.vararg.arg, P.VAR_POSITIONAL, P.empty))
    for a, d in zip(args.kwonlyargs, args.kw_defaults):
        params.append((a.arg, P.KEYWORD_ONLY, P.empty if d is None else ast.literal_eval(d)))
    if args.kwarg:
        params.append((args.kwarg.arg, P.VAR_KEYWORD, P.empty))
    params = [(n, k, typed(d)) for n, k, d in params]
    return params[1:] if method else params


def assert_annotated(function, method=False):
    args = function.args
    every = args.posonlyargs + args.args + args.kwonlyargs + [
        a for a in (args.vararg, args.kwarg) if a]
    missing = [a.arg for a in every[1 if method else 0:] if a.annotation is None]
    assert not missing and function.returns is not None, (function.name, missing)


@pytest.mark.parametrize("name", MODULES)
def test_stub_and_module_have_the_same_public_names(name):
    module, tree = stub_of(name)
    stub = top_level(tree)
    assert sorted(set(module.__all__) - set(stub)) == []
    assert sorted(n for n in stub if not hasattr(module, n)) == []


@pytest.mark.parametrize("name", MODULES)
def test_functions_have_the_modules_parameters_and_defaults(name):
    module, tree = stub_of(name)
    for fname, node in top_level(tree).items():
        if not isinstance(node, ast.FunctionDef):
            continue
        assert_annotated(node)
        actual = [(p.name, p.kind, typed(p.default))
                  for p in inspect.signature(getattr(module, fname)).parameters.values()]
        assert stub_parameters(node) == actual, fname


@pytest.mark.parametrize("name", MODULES)
def test_constants_have_the_stubs_type(name):
    module, tree = stub_of(name)
    for cname, node in top_level(tree).items():
        if isinstance(node, ast.AnnAssign):
            assert type(getattr(module, cname)).__name__ == ast.unparse(node.annotation), cname


def named_tuples(tree):
    for node in top_level(tree).values():
        if isinstance(node, ast.ClassDef) and "NamedTuple" in map(ast.unparse, node.bases):
            yield node


@pytest.mark.parametrize("name", MODULES)
def test_named_tuples_have_the_modules_fields_and_defaults(name):
    module, tree = stub_of(name)
    for node in named_tuples(tree):
        fields = [(f.target.id, ast.literal_eval(f.value) if f.value else None)
                  for f in node.body if isinstance(f, ast.AnnAssign)]
        cls = getattr(module, node.name)
        assert [f for f, _ in fields] == list(cls._fields), node.name
        assert {f: d for f, d in fields if d is not None} == cls._field_defaults, node.name


def pybind_parameters(method):
    """Parameter names from the signature line pybind11 writes at the top of a docstring."""
    line = method.__doc__.splitlines()[0]
    inside = re.match(r"\w+\((.*)\) ->", line).group(1)
    return [p.split(":")[0].strip() for p in inside.split(",") if p.strip()]


def test_profile_class_matches_the_extension():
    _, tree = stub_of("veltane")
    node = top_level(tree)["Profile"]
    members = {m.name: m for m in node.body if isinstance(m, ast.FunctionDef)}
    in_module = {n for n in dir(veltane.Profile) if not n.startswith("_")}
    assert {n for n in members if not n.startswith("_")} == in_module
    for mname, m in members.items():
        if mname.startswith("_"):
            assert mname in vars(veltane.Profile), mname
            continue
        decorators = {ast.unparse(d) for d in m.decorator_list}
        attribute = inspect.getattr_static(veltane.Profile, mname)
        if "property" in decorators:
            assert isinstance(attribute, property), mname
            assert m.returns is not None, mname
            continue
        static = "staticmethod" in decorators
        assert isinstance(attribute, staticmethod) == static, mname
        assert_annotated(m, method=not static)
        names = [n for n, _, _ in stub_parameters(m, method=not static)]
        module_names = pybind_parameters(getattr(veltane.Profile, mname))
        if not static:
            module_names = module_names[1:]  # self
        assert names == module_names, mname


def test_recipe_class_matches_the_module():
    _, tree = stub_of("veltane")
    node = top_level(tree)["Recipe"]
    fields = [f.target.id for f in node.body if isinstance(f, ast.AnnAssign)]
    assert fields == list(veltane.Recipe.__slots__)
    members = {m.name: m for m in node.body if isinstance(m, ast.FunctionDef)}
    assert {n for n in members if not n.startswith("_")} == {
        n for n in vars(veltane.Recipe) if not n.startswith("_") and n not in fields}
    for mname, m in members.items():
        assert_annotated(m, method=True)
        actual = [(p.name, p.kind, typed(p.default))
                  for p in inspect.signature(getattr(veltane.Recipe, mname)).parameters.values()]
        assert stub_parameters(m, method=True) == actual[1:], mname
