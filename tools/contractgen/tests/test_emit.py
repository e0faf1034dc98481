"""The emit: which files a contract generates, and the declarations and
registrations in them that the runtime and the hand-written code rely on."""

from tests.support import HEAD, SERVICE, SINK, SchemaFolder

NS = "::norvex::contracts::teste::"
RT = "::norvex::contracts::"


class EmitTest(SchemaFolder):
    def assertInOrder(self, text, fragments):
        """Every fragment is in the text, each after the one before it."""
        at = 0
        for fragment in fragments:
            found = text.find(fragment, at)
            if found < 0:
                self.fail("%r not found%s in:\n%s" % (fragment, " after %r" % fragments[0] if at else "", text))
            at = found + len(fragment)

    def test_the_files_of_a_contract(self):
        part = "contract teste\nunit B_Intf\nexpect records 1\nrecord %s\n"
        files = self.generated(HEAD + "uses B_Intf\nexpect records 0\n", units={
            "B.schema": "contract teste\nunit B_Intf\nexpect records 2\npart p/Um.schema\npart q/Dois.schema\n"},
            written={"p/Um.schema": part % "TX", "q/Dois.schema": part % "TY"})
        self.assertEqual(sorted(files), ["A_Intf.cpp", "A_Intf.h", "A_Intf_Fwd.h", "B_Intf.cpp", "B_Intf.h",
                                         "B_Intf_Dois.cpp", "B_Intf_Fwd.h", "B_Intf_Um.cpp", "Contract.cpp",
                                         "Contract.h"])

    def test_the_forward_header_declares_the_units_records_and_lists(self):
        part = "contract teste\nunit A_Intf\nexpect records 1 lists 1\nrecord %s\nlist %s of Integer\n"
        cases = [
            ("records, then lists, in declaration order, and no other class",
             HEAD + "expect records 2 lists 1 enums 1 exceptions 1 services 1 eventsinks 1\nlist LA of TB\n"
                    "enum TE X\nrecord TB\nexception EA\n" + SERVICE + "\n" + SINK + "\nrecord TA\n", {},
             ["class TB;", "class TA;", "class LA;"]),
            ("a unit over several files", HEAD + "expect records 2 lists 2\npart p/Um.schema\npart p/Dois.schema\n",
             {"p/Um.schema": part % ("TB", "LB"), "p/Dois.schema": part % ("TA", "LA")},
             ["class TB;", "class TA;", "class LB;", "class LA;"]),
            ("a unit of no record or list", HEAD + "expect exceptions 1\nexception EA\n", {}, []),
        ]
        for name, text, parts, declared in cases:
            with self.subTest(name):
                files = self.generated(text, written=parts)
                forward = files["A_Intf_Fwd.h"]
                self.assertNotIn("#include", forward)
                body = forward.split("namespace norvex::contracts::teste {\n", 1)[1].split("}  // namespace")[0]
                self.assertEqual([line for line in body.split("\n") if line], declared)
                for line in declared:
                    self.assertIn("%s : public" % line[:-1], files["A_Intf.h"])

    def test_the_declarations(self):
        cases = [
            ("scalar fields: getters and setters, texts by reference",
             "expect records 1\nrecord TA\n  N Integer\n  L Int64\n  D DateTime\n  S String\n  W WideString\n"
             "  V Variant\n  B Boolean\n", "A_Intf.h",
             ["class TA : public ::norvex::contracts::TROComplexType {", "int32_t N() const", "void SetN(int32_t value)",
              "int64_t L() const", "::norvex::TDateTime D() const", "const std::string& S() const",
              "void SetS(std::string value)", "const std::u16string& W() const", "const ::norvex::Variant& V() const",
              "bool B() const", "int32_t fld_N = 0;", "bool fld_B = false;"]),
            ("nested fields: created on first read, the setter hands the old object back",
             "expect records 1 lists 1\nlist LA of Integer\nrecord TA\n  Itens list LA\n  Pai record TA\n", "A_Intf.h",
             [NS + "LA* GetItens();", "const " + NS + "LA* GetItens() const;",
              "std::unique_ptr<" + NS + "LA> SetItens(std::unique_ptr<" + NS + "LA>&& value);",
              NS + "TA* GetPai();", RT + "NestedSlot fld_Itens;"]),
            ("an enumerated field, stored as a byte", "expect records 1 enums 1\nenum TCor Azul Verde\nrecord TA\n"
                                                     "  Cor enum TCor\n", "A_Intf.h",
             ["enum TCor : uint8_t {", "  Azul = 0,", "  Verde = 1,", "TypeInfoOf(TCor);",
              NS + "TCor Cor() const", "void SetCor(" + NS + "TCor value)", "uint8_t fld_Cor = 0;"]),
            ("a field named like a C++ keyword: its accessors take an underscore",
             "expect records 1\nrecord TA\n  delete Integer\n", "A_Intf.h",
             ["int32_t delete_() const { return fld_delete; }", "void Setdelete_(int32_t value)"]),
            ("a field named like a C++ keyword: its field table keeps the name",
             "expect records 1\nrecord TA\n  delete Integer\n", "A_Intf.cpp", ['{"delete", ']),
            ("ancestors first, whatever the declaration order",
             "expect records 3\nrecord TC : TB\nrecord TB : TA\nrecord TA\n", "A_Intf.h",
             ["class TA : public " + RT + "TROComplexType", "class TB : public " + NS + "TA",
              "class TC : public " + NS + "TB"]),
            ("an ancestor of a used unit", "uses B_Intf\nexpect records 1\nrecord TA : TP\n", "A_Intf.h",
             ['#include "contracts/teste/B_Intf.h"', "class TA : public " + NS + "TP"]),
            ("the list family", "expect records 1 lists 4\nrecord TA\nlist LR of TA\nlist LI of Integer\n"
                                "list LS of String\nlist LV of Variant\n", "A_Intf.h",
             ["class TA;", "class LR;", "class LV;",
              "class LR : public " + RT + "TRORecordArray<" + NS + "TA>", "class LI : public " + RT + "TROIntegerArray",
              "class LS : public " + RT + "TROTextArray", "class LV : public " + RT + "TROVariantArray"]),
            ("exceptions", "expect exceptions 2\nexception EA\nexception EB : EA\n", "A_Intf.h",
             ["class EA : public ::norvex::EROException", 'return "EA";', "class EB : public " + NS + "EA"]),
            ("a service: interface, caller and identifier",
             "expect records 1 lists 1 services 1\nrecord TA\nlist LA of TA\n" + SERVICE + "\n  operation Op\n"
             "    in N Integer\n    in S String\n    in R record TA\n    out E text\n    out L list LA\n"
             "    result record TA\n  operation Dados\n    result binary\n  operation Nada\n", "A_Intf.h",
             ['inline constexpr std::string_view kS_InterfaceId = "{4F434C13-B33A-4548-AA48-A09661BD59FC}";',
              "class IS : public virtual " + RT + "IInterface {",
              "virtual std::unique_ptr<" + NS + "TA> Op(int32_t N, const std::string& S, const " + NS + "TA* R, "
              "std::string& E, std::unique_ptr<" + NS + "LA>& L) = 0;",
              "virtual std::unique_ptr<" + RT + "TROBinaryMemoryStream> Dados() = 0;", "virtual void Nada() = 0;",
              "class TS_Proxy : public " + RT + "TROProxy, public IS {",
              'std::string GetInterfaceName() const override { return "S"; }']),
            ("a service on the data-access base",
             "expect services 1\n" + SERVICE.replace("base TROProxy", "base TDataAbstractService_Proxy") + "\n",
             "A_Intf.h", ["class IS : public virtual " + RT + "IDataAbstractService {",
                          "class TS_Proxy : public " + RT + "TDataAbstractService_Proxy, public IS {"]),
            ("an operation's description: inputs, then what is read back, the result first",
             "expect services 1\n" + SERVICE + "\n  operation Op\n    out E text\n    in D DateTime\n"
                                               "    result Integer\n", "A_Intf.cpp",
             ['{"D", ' + RT + 'TypeKind::DateTime, "TDateTime", nullptr, ' + RT + 'kParamAttributeDateTime}',
              '{"Result", ' + RT + 'TypeKind::Integer', '{"E", ' + RT + 'TypeKind::Text, "String"',
              'kService_S{"S", "{4F434C13-B33A-4548-AA48-A09661BD59FC}", "L", kOperations_S};']),
            ("an event sink: handler, writer and invoker",
             "expect lists 1 eventsinks 1\nlist LA of Integer\n" + SINK + "\n  event AoLista\n    param P list LA\n"
             "  event AoTexto\n    param T String\n  event AoNada\n", "A_Intf.h",
             ['inline constexpr std::string_view kE_SinkId = "{21E4835C-3C58-4F4C-9B6A-37E94A470E59}";',
              'inline constexpr std::string_view kE_SinkName = "E";', "class IE : public virtual " + RT + "IInterface {",
              "virtual void AoLista(" + NS + "LA* P) = 0;", "virtual void AoTexto(const std::string& T) = 0;",
              "virtual void AoNada() = 0;", "class TE_Writer : public " + RT + "TROEventWriter {",
              "void AoLista(const std::string& senderId, const " + NS + "LA* P);",
              "void AoNada(const std::string& senderId);", "class TE_Invoker : public " + RT + "TROEventInvoker {",
              "void Invoke_AoLista(", "void Invoke_AoNada("]),
        ]
        for name, body, file, fragments in cases:
            with self.subTest(name):
                self.assertInOrder(self.generated(HEAD + body, units={"B.schema": "contract teste\nunit B_Intf\n"
                                                                      "expect records 1\nrecord TP\n"})[file],
                                   fragments)

    def test_the_field_table(self):
        text = self.generated(HEAD + "expect records 3 lists 1\nrecord TX\nlist LX of TX\nrecord TA\n  N Integer\n"
                                     "  X record TX\nrecord TB : TA\n  N Integer redeclared\n  L list LX\n")["A_Intf.cpp"]
        self.assertInOrder(text, [
            "const " + RT + "ClassInfo& TA::StaticClass() {",
            '{"N", ' + RT + 'FieldKind::Integer, "Integer", &' + RT + 'FieldStorage<&TA::fld_N>, &TA::StaticClass, '
            'nullptr, nullptr, false},',
            '{"X", ' + RT + 'FieldKind::Record, "TX", &' + RT + 'FieldStorage<&TA::fld_X>, &TA::StaticClass, '
            '&' + NS + 'TX::StaticClass, nullptr, false},',
            '"TA", &' + RT + 'TROComplexType::StaticClass(),',
            "const " + RT + "ClassInfo& TB::StaticClass() {",
            '{"N", ' + RT + 'FieldKind::Integer, "Integer", &' + RT + 'FieldStorage<&TB::fld_N>, &TB::StaticClass, '
            'nullptr, nullptr, true},',
            '{"L", ' + RT + 'FieldKind::List, "LX", ',
            '"TB", &' + NS + 'TA::StaticClass(),'])

    def test_registration_follows_the_kinds_then_the_declarations(self):
        files = self.generated(
            HEAD + "expect records 2 lists 1 exceptions 1 services 1 eventsinks 1\n" + SINK + "\nexception EA\n"
            + SERVICE + "\nlist LA of Integer\nrecord TB\nrecord TA\n", units={"B.schema": "contract teste\nunit B_Intf\n"
                                                                                          "expect records 0\n"})
        steps = ["RegisterROClass(" + NS + "TB::StaticClass());", "RegisterROClass(" + NS + "TA::StaticClass());",
                 "RegisterROClass(" + NS + "LA::StaticClass());",
                 "RegisterExceptionClass(" + NS + "EA::StaticClass());",
                 "RegisterProxyClass(kS_InterfaceId, TS_Proxy::StaticClass());",
                 "RegisterEventWriterClass(kE_SinkId, TE_Writer::StaticClass());",
                 "RegisterEventInvokerClass(kE_SinkName, TE_Invoker::StaticClass());"]
        # Removal runs in the order of registration.
        removal = [s.replace("Register", "Unregister").replace(", TS_Proxy::StaticClass()", "")
                   .replace(", TE_Writer::StaticClass()", "").replace(", TE_Invoker::StaticClass()", "") for s in steps]
        self.assertInOrder(files["A_Intf.cpp"], ["void Register() {"] + steps + ["void Unregister() {"] + removal)
        # The contract's units register in the order given and leave in the reverse one.
        self.assertInOrder(files["Contract.h"], ['#include "contracts/teste/B_Intf.h"',
                                                 '#include "contracts/teste/A_Intf.h"',
                                                 'kContractUnits{"B_Intf", "A_Intf"};', "kContractClassCount = 3;"])
        self.assertInOrder(files["Contract.cpp"], ["B_Intf::Register();", "A_Intf::Register();",
                                                   "A_Intf::Unregister();", "B_Intf::Unregister();"])

    def test_a_unit_over_several_files_defines_per_file_and_registers_once(self):
        part = "contract teste\nunit A_Intf\nexpect records 1\nrecord %s\n"
        files = self.generated(HEAD + "expect records 2\npart p/Um.schema\npart p/Dois.schema\n",
                               written={"p/Um.schema": part % "TB", "p/Dois.schema": part % "TA\n  B record TB"})
        self.assertInOrder(files["A_Intf.h"], ["class TB : public", "class TA : public"])
        self.assertInOrder(files["A_Intf_Um.cpp"], ['#include "contracts/teste/A_Intf.h"', "TB::StaticClass() {"])
        self.assertInOrder(files["A_Intf_Dois.cpp"], ["TA::GetB() {", "TA::StaticClass() {"])
        self.assertNotIn("TA::StaticClass() {", files["A_Intf_Um.cpp"])
        self.assertNotIn("RegisterROClass", files["A_Intf_Um.cpp"] + files["A_Intf_Dois.cpp"])
        self.assertNotIn("::StaticClass() {", files["A_Intf.cpp"])
        self.assertInOrder(files["A_Intf.cpp"], ["RegisterROClass(" + NS + "TB::", "RegisterROClass(" + NS + "TA::"])
