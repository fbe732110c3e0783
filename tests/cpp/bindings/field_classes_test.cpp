// FieldDef and FieldType over the kinds that Python cannot build: the
// provenance and vector kinds reach Python only on fields of models made in
// C++, so their repr, their field_type copy and what a FieldDef shows are
// checked here, inside the embedded interpreter.
#include <gtest/gtest.h>

#include <string>

#include "frame/frame.hpp"
#include "zantoria/model/field_classes.hpp"

namespace {

namespace frame = quorvel::python::frame;
using quorvel::python::zantoria_area::PyFieldDef;
using quorvel::python::zantoria_area::PyFieldType;
using CoreFieldDef = quorvel::zantoria::FieldDef;
using CoreFieldType = quorvel::zantoria::FieldType;

// The interpreter is set up once for the whole binary (pending_release_test.cpp).

std::string repr_of(PyObject* o) {
  frame::Ref r = frame::Ref::steal(PyObject_Repr(o));
  if (!r) {
    PyErr_Clear();
    return "<repr failed>";
  }
  return PyUnicode_AsUTF8(r.get());
}

frame::Ref attr(PyObject* o, const char* name) {
  frame::Ref a = frame::Ref::steal(PyObject_GetAttrString(o, name));
  EXPECT_TRUE(a) << name;
  return a;
}

CoreFieldDef field_of(std::string name, CoreFieldType type, bool pk = false) {
  CoreFieldDef f;
  f.name = std::move(name);
  f.field_type = std::move(type);
  f.primary_key = pk;
  return f;
}

struct KindCase {
  CoreFieldType type;
  const char* type_repr;  // repr of the FieldType
  const char* def_repr;   // repr of a FieldDef "v" of that type
};

class FieldKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(FieldKinds, ShowInBothReprs) {
  const KindCase& c = GetParam();
  frame::Ref def = frame::Ref::steal(PyFieldDef::create(field_of("v", c.type)));
  ASSERT_TRUE(def);
  EXPECT_EQ(repr_of(def.get()), c.def_repr);
  // field_type is a copy: the wrapped type comes along, the kind stays.
  frame::Ref type = attr(def.get(), "field_type");
  ASSERT_TRUE(type);
  ASSERT_TRUE(PyFieldType::check(type.get()));
  EXPECT_EQ(repr_of(type.get()), c.type_repr);
  EXPECT_TRUE(PyFieldType::of(type.get())->value == c.type);
  frame::Ref again = attr(def.get(), "field_type");
  EXPECT_NE(type.get(), again.get());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FieldKinds,
    ::testing::Values(
        KindCase{CoreFieldType::provenance(CoreFieldType::text()), "FieldType.provenance",
                 R"x(FieldDef(name="v", type="Provenance(Text)", pk=false))x"},
        KindCase{CoreFieldType::provenance(CoreFieldType::provenance(CoreFieldType::uuid())), "FieldType.provenance",
                 R"x(FieldDef(name="v", type="Provenance(Provenance(Uuid))", pk=false))x"},
        KindCase{CoreFieldType::vector(384), "FieldType.vector",
                 R"x(FieldDef(name="v", type="Vector(384)", pk=false))x"},
        KindCase{CoreFieldType::vector(4294967295u), "FieldType.vector",
                 R"x(FieldDef(name="v", type="Vector(4294967295)", pk=false))x"},
        KindCase{CoreFieldType::float_(), "FieldType.float", R"x(FieldDef(name="v", type="Float", pk=false))x"}));

TEST(FieldDefCopy, OutlivesTheRecordItWasMadeFrom) {
  CoreFieldDef source = field_of("id", CoreFieldType::provenance(CoreFieldType::integer()), true);
  source.references = quorvel::zantoria::ForeignKey{"users", "id"};
  frame::Ref def = frame::Ref::steal(PyFieldDef::create(source));
  ASSERT_TRUE(def);
  source.name = "changed";
  source.references->table = "other";
  source.field_type = CoreFieldType::text();
  EXPECT_EQ(repr_of(def.get()), R"x(FieldDef(name="id", type="Provenance(Integer)", pk=true))x");
  frame::Ref refs = attr(def.get(), "references");
  ASSERT_TRUE(refs);
  EXPECT_EQ(repr_of(refs.get()), "{'table': 'users', 'column': 'id'}");
}

}  // namespace
