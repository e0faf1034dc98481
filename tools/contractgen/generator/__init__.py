"""The contract generator: schema files in, C++ out (see ../SCHEMA.md).

    model  the schema language's words and the objects a schema is read into
    parse  schema files -> units of the model
    check  name resolution and the rules that refuse a faulty schema
    emit   checked units -> the text of every generated file
    cli    the command line: parse, check, emit, write
"""
