// The few things every part of the page does with the document.

export const $ = (id) => document.getElementById(id);

/// Hands `bytes` to the browser as a download named `name`.
export function download(name, bytes, type) {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}
