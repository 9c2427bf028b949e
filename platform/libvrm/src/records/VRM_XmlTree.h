// A configuration tree as XML and back: <Object name="..."> holds the children of an object,
// <Field name="..." value="..."/> a plain field. A name or value that XML cannot carry (control
// bytes, invalid UTF-8) is written percent-encoded and marked with nameEnc or valueEnc="pct".
#pragma once

class KLT_ConfigObj;
class KLT_XmlElement;
class KLT_XmlExporter;

// Writes the object (its own name and children) as one <Object> element.
int VRM_WriteXmlObject(KLT_XmlExporter *exporter, const KLT_ConfigObj *obj);
// Replaces the children of obj with those of an <Object> element; 0 (obj unchanged) when the
// element is not of that form.
int VRM_ReadXmlObject(const KLT_XmlElement *element, KLT_ConfigObj *obj);
